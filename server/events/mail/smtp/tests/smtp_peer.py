#!/usr/bin/python3
"""A real SMTP server on loopback for the mail client's tests (aiosmtpd).

  smtp_peer.py certs DIR NAME
      Makes a test certificate authority (DIR/ca.pem), a server certificate for NAME signed by it
      (DIR/server.pem, DIR/server.key) and an unrelated authority (DIR/other_ca.pem).
  smtp_peer.py serve --ready FILE --record FILE [--tls CERT KEY] [--mechanisms "LOGIN PLAIN ..."]
                     [--user U --password P] [--refuse MECH] [--reject-rcpt ADDR [--reject-while FILE]]
      Listens on 127.0.0.1 (a free port, written to the ready file once listening), offers the
      named mechanisms (LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5; DIGEST-MD5 checked as RFC 2831 says,
      rspauth included), and appends one JSON line per accepted message to the record file:
      {"mail_from", "rcpt_tos", "data", "mechanism", "login"}. --reject-rcpt refuses one recipient
      ("*": every one) with --reject-code (550 unless given); with --reject-while only as long as
      FILE exists, so a test can let it through later. Each RCPT TO is appended to the record file
      + ".rcpt" as {"rcpt", "code"}. --reject-data CODE refuses every message at its end with
      that code. --refuse-rcpt ADDR CODE WHILE (repeatable) refuses that one recipient with CODE,
      as long as the file WHILE exists ("-": always). --port listens on that port instead of a
      free one.
  smtp_peer.py silent --ready FILE [--port N]
      Accepts connections and never answers (a relay that hangs); each accepted connection is
      appended to the ready file + ".conn" as one line.
"""
import argparse
import asyncio
import base64
import datetime
import hashlib
import hmac
import json
import os
import re
import secrets
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def make_certs(folder, name):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    import ipaddress

    now = datetime.datetime.now(datetime.timezone.utc)

    def authority(cn):
        key = ec.generate_private_key(ec.SECP256R1())
        subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
        cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(days=1))
                .not_valid_after(now + datetime.timedelta(days=2))
                .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                             key_encipherment=False, data_encipherment=False,
                                             key_agreement=False, key_cert_sign=True, crl_sign=True,
                                             encipher_only=False, decipher_only=False), critical=True)
                .sign(key, hashes.SHA256()))
        return key, cert

    ca_key, ca_cert = authority("Mail Test Authority")
    _, other_cert = authority("Unrelated Authority")
    key = ec.generate_private_key(ec.SECP256R1())
    try:
        alt = x509.IPAddress(ipaddress.ip_address(name))
    except ValueError:
        alt = x509.DNSName(name)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)]))
            .issuer_name(ca_cert.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([alt]), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(ca_key, hashes.SHA256()))
    pem = serialization.Encoding.PEM
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(ca_cert.public_bytes(pem))
    with open(os.path.join(folder, "other_ca.pem"), "wb") as f:
        f.write(other_cert.public_bytes(pem))
    with open(os.path.join(folder, "server.pem"), "wb") as f:
        f.write(cert.public_bytes(pem))
    with open(os.path.join(folder, "server.key"), "wb") as f:
        f.write(key.private_bytes(pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))


def parse_digest_response(text):
    values = {}
    for m in re.finditer(r'([a-zA-Z-]+)=("((?:[^"\\]|\\.)*)"|[^,]*)', text):
        values[m.group(1)] = m.group(3) if m.group(3) is not None else m.group(2)
    return values


class Handler:
    def __init__(self, args):
        self.args = args

    def _check(self, mechanism, login, password):
        if self.args.refuse and mechanism == self.args.refuse:
            return False
        return login == self.args.user.encode() and password == self.args.password.encode()

    def authenticator(self, server, session, envelope, mechanism, auth_data):
        ok = self._check(mechanism, auth_data.login, auth_data.password)
        if ok:
            session.mechanism = mechanism
        return AuthResult(success=ok, handled=False)

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%d.%s@peer.test>" % (os.getpid(), secrets.token_hex(8))
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        login, digest = answer.rsplit(b" ", 1)
        expected = hmac.new(self.args.password.encode(), challenge.encode(), hashlib.md5).hexdigest()
        ok = self.args.refuse != "CRAM-MD5" and login == self.args.user.encode() and \
            hmac.compare_digest(digest.decode(), expected)
        if ok:
            server.session.mechanism = "CRAM-MD5"
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, b""))

    async def auth_DIGEST__MD5(self, server, args):
        realm = "peer.test"
        nonce = secrets.token_hex(12)
        challenge = 'realm="%s",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % (realm, nonce)
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        v = parse_digest_response(answer.decode("utf-8", "replace"))
        if v.get("username") != self.args.user or v.get("realm") != realm or v.get("nonce") != nonce \
                or v.get("nc") != "00000001" or v.get("qop") != "auth" \
                or not v.get("digest-uri", "").startswith("smtp/") or not v.get("cnonce") \
                or self.args.refuse == "DIGEST-MD5":
            return AuthResult(success=False, handled=False)
        base = hashlib.md5(("%s:%s:%s" % (self.args.user, realm, self.args.password)).encode()).digest()
        ha1 = hashlib.md5(base + (":%s:%s" % (nonce, v["cnonce"])).encode()).hexdigest()

        def kd(a2):
            ha2 = hashlib.md5(a2.encode()).hexdigest()
            return hashlib.md5(("%s:%s:%s:%s:auth:%s" % (ha1, nonce, v["nc"], v["cnonce"], ha2)).encode()).hexdigest()

        if not hmac.compare_digest(kd("AUTHENTICATE:" + v["digest-uri"]), v.get("response", "")):
            return AuthResult(success=False, handled=False)
        final = await server.challenge_auth("rspauth=" + kd(":" + v["digest-uri"]))
        if final != b"":
            return AuthResult(success=False, handled=False)
        server.session.mechanism = "DIGEST-MD5"
        server.session.digest_uri = v["digest-uri"]
        return AuthResult(success=True, auth_data=LoginPassword(self.args.user.encode(), b""))

    def _note_rcpt(self, address, code):
        with open(self.args.record + ".rcpt", "a") as f:
            f.write(json.dumps({"rcpt": address, "code": code}) + "\n")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        for rule_address, rule_code, rule_while in self.args.refuse_rcpt or []:
            if rule_address == address and (rule_while == "-" or os.path.exists(rule_while)):
                code = int(rule_code)
                self._note_rcpt(address, code)
                if code >= 500:
                    return "%d 5.1.1 No such user here" % code
                return "%d 4.3.0 Try again later" % code
        if self.args.reject_rcpt and self.args.reject_rcpt in ("*", address):
            if not self.args.reject_while or os.path.exists(self.args.reject_while):
                code = self.args.reject_code
                self._note_rcpt(address, code)
                if code >= 500:
                    return "%d 5.1.1 No such user here" % code
                return "%d 4.3.0 Try again later" % code
        self._note_rcpt(address, 250)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.reject_data:
            return "%d 5.7.1 Message refused" % self.args.reject_data
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("latin-1"),
            "mechanism": getattr(session, "mechanism", None),
            "digest_uri": getattr(session, "digest_uri", None),
        }
        with open(self.args.record, "a") as f:
            f.write(json.dumps(record) + "\n")
        return "250 OK queued"


async def serve(args):
    handler = Handler(args)
    known = {"LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"}
    wanted = set(args.mechanisms.split())
    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls[0], args.tls[1])

    def factory():
        return SMTP(handler, hostname="peer.test", auth_require_tls=False,
                    authenticator=handler.authenticator,
                    auth_exclude_mechanism=sorted(known - wanted), decode_data=False)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, "127.0.0.1", args.port, ssl=context)
    await announce(server, args.ready)


async def announce(server, ready):
    port = server.sockets[0].getsockname()[1]
    tmp = ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, ready)
    async with server:
        await server.serve_forever()


async def silent(args):
    held = []

    async def hold(reader, writer):
        held.append(writer)
        with open(args.ready + ".conn", "a") as f:
            f.write("connection\n")
        await reader.read()  # until the client goes; nothing is ever sent

    server = await asyncio.start_server(hold, "127.0.0.1", args.port)
    await announce(server, args.ready)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "certs":
        make_certs(sys.argv[2], sys.argv[3])
        return
    p = argparse.ArgumentParser()
    p.add_argument("command")
    p.add_argument("--ready", required=True)
    p.add_argument("--record")
    p.add_argument("--tls", nargs=2)
    p.add_argument("--mechanisms", default="LOGIN PLAIN CRAM-MD5 DIGEST-MD5")
    p.add_argument("--user", default="alerts")
    p.add_argument("--password", default="pw")
    p.add_argument("--refuse")
    p.add_argument("--reject-rcpt")
    p.add_argument("--reject-while")
    p.add_argument("--reject-code", type=int, default=550)
    p.add_argument("--reject-data", type=int)
    p.add_argument("--refuse-rcpt", nargs=3, action="append")
    p.add_argument("--port", type=int, default=0)
    args = p.parse_args()
    asyncio.run(silent(args) if args.command == "silent" else serve(args))


if __name__ == "__main__":
    main()
