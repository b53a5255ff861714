#!/usr/bin/python3
# A mail server for the e-mail alert tests: Debian's aiosmtpd on 127.0.0.1, with
# STARTTLS required and AUTH (PLAIN and LOGIN) only after it, taking one user and
# password. Prints "AUTH <mechanism> ok|refused" for each attempt and, for each
# message taken, "MESSAGE <login>" and then the message itself. Ends on SIGTERM.
#   smtp_auth.py PORT CERT KEY USER PASSWORD
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, cert, key, user, password = sys.argv[1:6]


class Handler:
    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode() if session.authenticated else "-"
        print("MESSAGE", login, flush=True)
        print(envelope.content.decode("utf-8", "replace"), flush=True)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, data):
    ok = (
        isinstance(data, LoginPassword)
        and data.login == user.encode()
        and data.password == password.encode()
    )
    print("AUTH", mechanism, "ok" if ok else "refused", flush=True)
    return AuthResult(success=ok, handled=False, auth_data=data)


tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
tls.load_cert_chain(cert, key)
controller = Controller(
    Handler(),
    hostname="127.0.0.1",
    port=int(port),
    server_hostname="127.0.0.1",
    tls_context=tls,
    require_starttls=True,
    auth_required=True,
    auth_require_tls=True,
    authenticator=authenticator,
)
done = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: done.set())
controller.start()
print("READY", flush=True)
done.wait()
controller.stop()
