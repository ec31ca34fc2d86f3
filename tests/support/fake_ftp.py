#!/usr/bin/python3
# A loopback FTP server for the export tests (pyftpdlib): one user whose home is ROOT.
# Usage: fake_ftp.py ROOT HOST PORT USER PASSWORD
# Prints "READY <port>" once listening; SIGTERM stops it.
import logging
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, host, port, user, password = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
logging.disable(logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmw")
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = None
server = FTPServer((host, port), handler)
signal.signal(signal.SIGTERM, lambda *_: (server.close_all(), sys.exit(0)))
print("READY %d" % server.socket.getsockname()[1], flush=True)
server.serve_forever()
