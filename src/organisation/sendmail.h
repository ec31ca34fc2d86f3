// TdmSendMail: plain-text mail through a company's SMTP server, for modules that send notices.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"

namespace zf::organisation {

// Each caller creates its own instance: prepara_conexion once, envia_correo per message, then
// cierra_conexion. One instance owns one SMTP connection and serves one thread at a time.
// Port 465 speaks TLS from the start; any other port upgrades with STARTTLS when the server offers
// it. The server's certificate is always checked, against [mail] ca_bundle when set.
class TdmSendMail {
public:
    explicit TdmSendMail(const Settings& settings);
    ~TdmSendMail();
    TdmSendMail(const TdmSendMail&) = delete;
    TdmSendMail& operator=(const TdmSendMail&) = delete;

    // Time-outs are tiempo_espera × 3600 ms. The user and password are used only when the server
    // offers authentication over an encrypted channel.
    void prepara_conexion(const std::string& serv_correo_host, const std::string& serv_correo_usr,
                          const std::string& serv_correo_passwd, const std::string& serv_correo_port,
                          int tiempo_espera);
    // PDestinatario may list several addresses separated by commas. PConAutenticacion and
    // PNombreDestinatario are accepted and not used.
    void envia_correo(const std::string& PAsunto, const std::vector<std::string>& PMensaje, bool PConAutenticacion,
                      const std::string& PEmisor, const std::string& PNombreEmisor, const std::string& PDestinatario,
                      const std::string& PNombreDestinatario, bool PConConfirmacion);
    // Ends the session when one is open; without one it does nothing.
    void cierra_conexion();

private:
    class Client;
    std::string caBundle_;
    std::unique_ptr<Client> client_;
};

}  // namespace zf::organisation
