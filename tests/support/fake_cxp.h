// The ERP's payables service on loopback: answers per operation in sequence (the last one repeats),
// an optional delay, and every request parsed.
#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_soap.h"

namespace zf::test {

class FakeGeneraCXP : public FakeSoap11Service {
public:
    static constexpr const char* kNs = "urn:WSgeneraCXP_Q7Intf-IWSgeneraCXP_Q7";
    static constexpr const char* kPath = "/wsgeneracxp_q7/WSgeneracxp_q7.dll/soap/IWSgeneraCXP_Q7";
    FakeGeneraCXP();
    ~FakeGeneraCXP();

    // The operation answers only this from now on.
    void answer(const std::string& operation, const std::string& returnXml, const std::string& moreBodyXml = "");
    void answerRaw(const std::string& operation, FakeHttpResponse response);
    // Answers after those already set, one per request.
    void then(const std::string& operation, const std::string& returnXml, const std::string& moreBodyXml = "");
    void thenRaw(const std::string& operation, FakeHttpResponse response);
    // Every answer waits this long.
    void delay(int ms);

    // The posted requests of one operation, in order.
    std::vector<SoapCall> callsOf(const std::string& operation) const;

private:
    FakeHttpResponse respond(const FakeHttpRequest& r);
    FakeHttpResponse envelope(const std::string& operation, const std::string& returnXml,
                              const std::string& moreBodyXml) const;
    mutable std::mutex mx_;
    std::map<std::string, std::deque<FakeHttpResponse>> queue_;
    int delayMs_ = 0;
};

// GeneraCXP's and GeneraAbonos' answer as the ERP writes it: the array's items as multi-reference
// values after the response; each pair is (documento_id, errorDesc).
std::string respuestasCxP(const std::vector<std::pair<int, std::string>>& rs);

}  // namespace zf::test
