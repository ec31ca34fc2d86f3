#!/usr/bin/python3
# A loopback SMTP server for the mail tests: records connections and messages as JSON lines.
# Usage: fake_smtp.py RECORD_FILE HOST PORT MODE [CERT KEY] [USER PASSWORD]
#   MODE: plain, plainauth (AUTH offered without TLS), starttls (offered, not required) or
#   implicit (TLS from the first byte).
# Prints "READY <port>" once listening; SIGTERM stops it.
import asyncio
import json
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

record_path, host, port, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rest = sys.argv[5:]
context = None
if mode in ("starttls", "implicit"):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(rest[0], rest[1])
    rest = rest[2:]
credentials = (rest[0], rest[1]) if len(rest) >= 2 else None


def record(entry):
    with open(record_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (credentials is not None and isinstance(auth_data, LoginPassword)
          and (auth_data.login.decode(), auth_data.password.decode()) == credentials)
    record({"event": "auth", "mechanism": mechanism, "ok": ok})
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        record({
            "event": "message",
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("utf-8", errors="replace"),
            "tls": server.tls_in_use(),
            "login": session.auth_data.login.decode() if session.authenticated else None,
        })
        return "250 OK"


class RecordingSMTP(SMTP):
    def connection_made(self, transport):
        if self.transport is None:
            self._implicit_tls = transport.get_extra_info("ssl_object") is not None
            record({"event": "connect"})
        super().connection_made(transport)

    def tls_in_use(self):
        return self._implicit_tls or self.session.ssl is not None


def make_protocol():
    return RecordingSMTP(
        Handler(),
        hostname="fake.smtp.test",
        tls_context=context if mode == "starttls" else None,
        authenticator=authenticator if credentials else None,
        # Over implicit TLS the channel is already private, so AUTH is offered from the start.
        auth_require_tls=mode not in ("implicit", "plainauth"),
    )


async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(make_protocol, host, port,
                                      ssl=context if mode == "implicit" else None)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    print("READY", server.sockets[0].getsockname()[1], flush=True)
    await stop
    server.close()


asyncio.run(main())
