/*
 * Drives TdmSendMail against a fake SMTP server on loopback and compares what that server
 * recorded: connections, authentication attempts and, for each message, envelope, text, TLS and
 * login. The normal path is prepara_conexion once, envia_correo as often as needed on that
 * connection, then cierra_conexion; sending without an open connection is an error. Failures
 * arrive as nested texts with the outer routine first. The server's mode decides whether it offers
 * STARTTLS, AUTH without TLS, or TLS from the first byte.
 */
#include "organisation/sendmail.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "core/value.h"
#include "fake_smtp.h"
#include "testing.h"

namespace zf {
namespace {

using organisation::TdmSendMail;
using test::FakeSmtp;

// Without a path the settings are empty and no extra certificate authority is named. With one, say
// ca.pem, the parsed text is a [mail] section holding ca_bundle = ca.pem.
Settings mailSettings(const std::string& caBundle = "") {
    return Settings::fromIni(IniFile::parse(caBundle.empty() ? "" : "[mail]\nca_bundle = " + caBundle + "\n"), "");
}

// A socket bound to a free loopback port, not yet listening.
void bindLoopback(int& sock, uint16_t& port) {
    // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
    // then reads the number chosen. Results go out through references because ASSERT macros need a
    // function returning void. The caller owns the socket and closes it.
    sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), len), 0);
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
}

// Returns the text of the exception that f throws. If nothing is thrown, the test is marked as
// failed but goes on with an empty string, so later cleanup still runs.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected an error";
    return "";
}

// Sends a fixed one-line message on a connection the caller has already opened; a failure comes
// out as an exception.
void sendOne(TdmSendMail& mail, const std::string& to, const std::string& subject = "Aviso",
             bool confirm = false) {
    mail.envia_correo(subject, {"Hola"}, false, "avisos@zf.test", "Avisos", to, "Nombre Destino", confirm);
}

// What a failed connection raises, followed by the cause.
const std::string kConnectFailed =
    "Error en TdmSendMail.prepara_conexión.\r\nError en SendEmail.ConectarServidorEmail.";

// This is the complete text, compared for equality, while kConnectFailed is matched as a prefix
// because a cause follows it.
const std::string kNoConnection =
    "Error en TdmSendMail.envia_correo. No se pudo enviar correo.\r\n"
    "Error en SendEmail.SendEmail.No se encontró conexión activa";

TEST(SendMailTest, OneConnectionCarriesEachMessageWithItsEnvelopeAndHeaders) {
    FakeSmtp server;
    Settings s = mailSettings();
    TdmSendMail mail(s);
    // A user is set but the plain server offers no AUTH: nothing is sent for it.
    mail.prepara_conexion("127.0.0.1", "usuario correo", "secreto", server.portText(), 10);
    // Taken once the connection is open; the same figure after both messages shows that neither
    // opened another.
    size_t opened = server.connections();
    // The recipients carry stray blanks, the subject and the body have accents, and one body line
    // is a lone full stop; each is checked below in the recorded message.
    mail.envia_correo("Cancelación del abono 12", {"Línea uno", "Total = 100", "."}, true, "avisos@zf.test",
                      "Avisos Zentrafil", " a@x.test , b@x.test ", "Nombre Destino", true);
    mail.envia_correo("Aviso", {"Hola"}, false, "avisos@zf.test", "Facturación", "c@x.test", "", false);
    mail.cierra_conexion();

    EXPECT_EQ(server.connections(), opened) << "both messages travel on the connection opened by prepara_conexion";
    EXPECT_TRUE(server.events("auth").empty());
    auto m = server.messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]["mail_from"], "avisos@zf.test");
    // The single argument is split at the comma and trimmed, giving two envelope recipients.
    EXPECT_EQ(m[0]["rcpt_tos"], Json::parse(R"(["a@x.test","b@x.test"])"));
    EXPECT_EQ(m[0]["login"], nullptr);
    std::string data = m[0]["data"];
    EXPECT_NE(data.find("\r\nFrom: \"Avisos Zentrafil\" <avisos@zf.test>\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nTo: a@x.test, b@x.test\r\n"), std::string::npos) << data;
    // The accent forces the Base64 encoded-word form. The second message's plain ASCII subject
    // goes out as it is.
    EXPECT_NE(data.find("\r\nSubject: =?UTF-8?B?" + base64Encode("Cancelación del abono 12") + "?=\r\n"),
              std::string::npos) << data;
    EXPECT_NE(data.find("\r\nDisposition-Notification-To: avisos@zf.test\r\n"), std::string::npos) << data;
    // In quoted-printable the UTF-8 bytes of í become =C3=AD and the equals sign becomes =3D. A
    // line with just a full stop ends the data in SMTP, so it has to travel escaped to arrive as
    // part of the body.
    EXPECT_NE(data.find("\r\n\r\nL=C3=ADnea uno\r\nTotal =3D 100\r\n.\r\n"), std::string::npos)
        << "the body lines in order, a lone full stop kept: " << data;
    EXPECT_EQ(data.find("Nombre Destino"), std::string::npos) << "recipients carry no display name";

    EXPECT_EQ(m[1]["rcpt_tos"], Json::parse(R"(["c@x.test"])"));
    std::string second = m[1]["data"];
    EXPECT_NE(second.find("\r\nSubject: Aviso\r\n"), std::string::npos) << second;
    EXPECT_NE(second.find("\r\nFrom: =?UTF-8?B?" + base64Encode("Facturación") + "?= <avisos@zf.test>\r\n"),
              std::string::npos) << second;
    EXPECT_EQ(second.find("Disposition-Notification-To"), std::string::npos) << "no receipt unless asked";
}

// Goes through the ways of having no connection: never opened, bad port text, port out of range,
// bad host and refused connection. Those tried with a later send must give the same text as an
// object that was never connected.
TEST(SendMailTest, FailuresCarryTheNestedTextsAndLeaveNoConnection) {
    FakeSmtp server;
    Settings s = mailSettings();

    TdmSendMail fresh(s);
    EXPECT_EQ(errorOf([&] { sendOne(fresh, "a@x.test"); }), kNoConnection);
    fresh.cierra_conexion();  // nothing open: nothing happens

    TdmSendMail badPort(s);
    EXPECT_EQ(errorOf([&] { badPort.prepara_conexion("127.0.0.1", "", "", "abc", 10); }),
              "Error en TdmSendMail.prepara_conexión.\r\n'abc' no es un valor entero válido");
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, a different and valid port.
    EXPECT_EQ(errorOf([&] { badPort.prepara_conexion("127.0.0.1", "", "", "70000", 10); }),
              "Error en TdmSendMail.prepara_conexión.\r\n'70000' no es un puerto válido")
        << "a port beyond 16 bits would wrap onto another port";
    // Closing after a failed opening must be harmless and leave the object simply unconnected.
    badPort.cierra_conexion();
    EXPECT_EQ(errorOf([&] { sendOne(badPort, "a@x.test"); }), kNoConnection);

    TdmSendMail badHost(s);
    // The slash and the at sign would change the meaning of an address built from this host. The
    // port is the live server's, and the count of zero connections below shows that it was not
    // reached.
    std::string e = errorOf([&] { badHost.prepara_conexion("127.0.0.1/x@y", "", "", server.portText(), 10); });
    EXPECT_EQ(e.rfind(kConnectFailed, 0), 0u) << e;

    EXPECT_EQ(server.connections(), 0u);

    // A port nobody listens on: the client's own text follows the routine's prefix.
    int sock = -1;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(bindLoopback(sock, port));
    // Once the socket is closed nothing listens on the port, so connecting to it is refused.
    close(sock);
    TdmSendMail refused(s);
    e = errorOf([&] { refused.prepara_conexion("127.0.0.1", "", "", std::to_string(port), 10); });
    ASSERT_EQ(e.rfind(kConnectFailed, 0), 0u) << e;
    EXPECT_GT(e.size(), kConnectFailed.size()) << "the cause follows";
    EXPECT_EQ(errorOf([&] { sendOne(refused, "a@x.test"); }), kNoConnection);
}

TEST(SendMailTest, HeaderValuesWithALineBreakAreRefusedBeforeAnythingIsSent) {
    FakeSmtp server;
    Settings s = mailSettings();
    TdmSendMail mail(s);
    mail.prepara_conexion("127.0.0.1", "", "", server.portText(), 10);
    // The first five fields are the arguments that vary plus the cause expected at the end of the
    // error text.
    struct Case {
        std::string subject, sender, senderName, to, cause;
    };
    // The first four cases put a line break into one argument each, three as CR LF and one as a
    // bare LF. The last holds a comma and blanks, which leaves no recipient after splitting and
    // trimming.
    const Case cases[] = {
        {"Aviso\r\nBcc: otro@x.test", "avisos@zf.test", "Avisos", "a@x.test", "El asunto contiene un salto de línea"},
        {"Aviso", "avisos@zf.test\r\nRCPT TO:<otro@x.test>", "Avisos", "a@x.test",
         "El correo del emisor contiene un salto de línea"},
        {"Aviso", "avisos@zf.test", "Avisos\nBcc: otro@x.test", "a@x.test",
         "El nombre del emisor contiene un salto de línea"},
        {"Aviso", "avisos@zf.test", "Avisos", "a@x.test\r\nb@x.test", "El destinatario contiene un salto de línea"},
        {"Aviso", "avisos@zf.test", "Avisos", " , ", "No se indicó destinatario"},
    };
    for (const Case& c : cases) {
        std::string e = errorOf([&] { mail.envia_correo(c.subject, {"x"}, false, c.sender, c.senderName, c.to, "", false); });
        EXPECT_EQ(e, "Error en TdmSendMail.envia_correo. No se pudo enviar correo.\r\nError en SendEmail.SendEmail." + c.cause);
    }
    // The refused messages must leave the connection usable, so this one goes out without calling
    // prepara_conexion again.
    sendOne(mail, "a@x.test");
    EXPECT_EQ(server.messages().size(), 1u) << "only the sound message arrived, on the same session";
}

TEST(SendMailTest, AServerThatNeverGreetsFailsAfterTheTimeOut) {
    // Listening but never accepting: the kernel completes the handshake and no greeting ever comes.
    int sock = -1;
    uint16_t port = 0;
    ASSERT_NO_FATAL_FAILURE(bindLoopback(sock, port));
    ASSERT_EQ(listen(sock, 4), 0);
    Settings s = mailSettings();
    TdmSendMail mail(s);
    // A steady clock is used because adjusting the system time would distort the measured wait.
    auto start = std::chrono::steady_clock::now();
    std::string e = errorOf([&] { mail.prepara_conexion("127.0.0.1", "", "", std::to_string(port), 1); });
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(sock);
    EXPECT_EQ(e.rfind(kConnectFailed, 0), 0u) << e;
    // The time-out argument 1 stands for 3.6 seconds, which lies between both bounds; taken as one
    // second it would fail the lower one.
    EXPECT_GE(secs, 3.0) << "1 means 3,600 ms";
    EXPECT_LT(secs, 10.0);
}

// Three openings against one server: trusted certificate, untrusted certificate, and trusted
// certificate with a wrong password. Just the first may deliver a message.
TEST(SendMailTest, StartTlsIsUsedWhenOfferedWithTheCertificateCheckedAndTheUserAuthenticated) {
    FakeSmtp server({.mode = "starttls", .user = "usuario", .password = "secreto"});

    Settings trusted = mailSettings(server.caFile());
    TdmSendMail mail(trusted);
    mail.prepara_conexion("127.0.0.1", "usuario", "secreto", server.portText(), 10);
    sendOne(mail, "a@x.test");
    mail.cierra_conexion();
    auto m = server.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["tls"], true);
    EXPECT_EQ(m[0]["login"], "usuario");

    // The same server with a certificate nobody vouches for: refused, never downgraded to plain.
    Settings untrusted = mailSettings();
    TdmSendMail other(untrusted);
    std::string e = errorOf([&] { other.prepara_conexion("127.0.0.1", "usuario", "secreto", server.portText(), 10); });
    EXPECT_EQ(e.rfind(kConnectFailed, 0), 0u) << e;
    // Counted before the wrong password is tried, since that attempt goes to the same server.
    EXPECT_EQ(server.events("auth").size(), 1u) << "the password went only to the trusted session";

    TdmSendMail wrong(trusted);
    e = errorOf([&] { wrong.prepara_conexion("127.0.0.1", "usuario", "otra", server.portText(), 10); });
    EXPECT_EQ(e.rfind(kConnectFailed, 0), 0u) << e;
    EXPECT_EQ(server.messages().size(), 1u);
}

TEST(SendMailTest, APasswordNeverTravelsInTheClear) {
    FakeSmtp server({.mode = "plainauth", .user = "usuario", .password = "secreto"});
    Settings s = mailSettings();
    TdmSendMail mail(s);
    // A user and password are given, yet opening succeeds without using them: the message is
    // delivered with neither TLS nor login.
    mail.prepara_conexion("127.0.0.1", "usuario", "secreto", server.portText(), 10);
    sendOne(mail, "a@x.test");
    mail.cierra_conexion();
    EXPECT_TRUE(server.events("auth").empty()) << "the server offered AUTH without TLS";
    auto m = server.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["tls"], false);
    EXPECT_EQ(m[0]["login"], nullptr);
}

TEST(SendMailTest, Port465SpeaksTlsFromTheFirstByte) {
    if (geteuid() != 0) {
        // Ports below this kernel limit need privileges. If the file cannot be opened, first keeps
        // 1024, which is above 465, and the test is skipped.
        std::ifstream f("/proc/sys/net/ipv4/ip_unprivileged_port_start");
        int first = 1024;
        f >> first;
        if (first > 465) GTEST_SKIP() << "port 465 needs privileges here";
    }
    // A loopback address of its own, so that parallel tests never compete for port 465.
    std::mt19937 rng(std::random_device{}());
    std::string host = "127." + std::to_string(10 + rng() % 200) + "." + std::to_string(rng() % 250) + "." +
                       std::to_string(2 + rng() % 250);
    FakeSmtp server({.mode = "implicit", .host = host, .port = 465, .user = "usuario", .password = "secreto"});
    Settings s = mailSettings(server.caFile());
    TdmSendMail mail(s);
    // Nothing but the port number tells the client to begin with TLS instead of waiting for a
    // plain greeting.
    mail.prepara_conexion(host, "usuario", "secreto", "465", 10);
    sendOne(mail, "a@x.test");
    mail.cierra_conexion();
    auto m = server.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["tls"], true);
    EXPECT_EQ(m[0]["login"], "usuario");
}

TEST(SendMailTest, TwoInstancesAtOnceEachSendThroughTheirOwnServer) {
    FakeSmtp one, two;
    Settings s = mailSettings();
    // Runs in both threads. The settings are shared and just read here, while each call builds its
    // own mail object and so its own connection.
    auto run = [&](FakeSmtp& server, const std::string& to) {
        TdmSendMail mail(s);
        mail.prepara_conexion("127.0.0.1", "", "", server.portText(), 10);
        for (int i = 0; i < 5; ++i) sendOne(mail, to);
        mail.cierra_conexion();
    };
    std::thread a([&] { run(one, "uno@x.test"); });
    std::thread b([&] { run(two, "dos@x.test"); });
    // Both threads must finish before the servers' records are read.
    a.join();
    b.join();
    for (auto [server, to] : {std::pair{&one, "uno@x.test"}, std::pair{&two, "dos@x.test"}}) {
        auto m = server->messages();
        // Five messages, one recipient and one connection for each server: a message sent through
        // the other instance's connection would upset these figures.
        ASSERT_EQ(m.size(), 5u);
        for (const Json& j : m) EXPECT_EQ(j["rcpt_tos"], Json::array({to}));
        EXPECT_EQ(server->connections(), 1u);
    }
}

}  // namespace
}  // namespace zf
