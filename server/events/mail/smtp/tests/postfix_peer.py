#!/usr/bin/python3
"""A private Postfix instance with Cyrus SASL (sasldb) on loopback for the mail client's tests.

Everything lives in one folder that the caller names; the system's own Postfix configuration
(/etc/postfix) is only read (the shared program files), never written, and port 25 is never used.
Needs root (Postfix starts as root and drops to its own user).

  postfix_peer.py start DIR --ready FILE --user U --password P --realm R [--mechanisms "DIGEST-MD5 CRAM-MD5"]
      Makes DIR/conf (main.cf, master.cf, sasl/smtpd.conf), DIR/sasldb/sasldb2 (holding U@R with
      password P), DIR/queue and DIR/data, starts Postfix with two smtpd on free 127.0.0.1 ports and writes
      "DIGEST_PORT ALL_PORT" to the ready file once both greet: the first offers only DIGEST-MD5,
      the second every mechanism of --mechanisms. Authenticated clients may send to any address;
      every accepted message is put on hold (never delivered), so that `held` can show it.
      Log: DIR/maillog.
  postfix_peer.py held DIR
      One JSON line per queued message: {"queue", "id", "sender", "recipients", "sasl_method",
      "sasl_username", "message"} (message: header and body as Postfix keeps them, lines joined by LF).
  postfix_peer.py stop DIR
      Stops the instance and waits until its master process has ended.
"""
import argparse
import json
import os
import pwd
import socket
import stat
import subprocess
import sys
import time

POSTFIX = "/usr/sbin/postfix"
POSTCAT = "/usr/sbin/postcat"
SASLPASSWD2 = "/usr/sbin/saslpasswd2"
MAIL_OWNER = "postfix"


def fail(text):
    print("postfix_peer: " + text, file=sys.stderr)
    sys.exit(1)


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def check_reachable(folder, owner):
    """Postfix's own processes run as the mail owner: every folder above DIR must let it pass."""
    path = os.path.abspath(folder)
    while True:
        parent = os.path.dirname(path)
        if parent == path:
            return
        path = parent
        st = os.stat(path)
        if st.st_mode & stat.S_IXOTH or st.st_uid == owner.pw_uid:
            continue
        if st.st_mode & stat.S_IXGRP and st.st_gid == owner.pw_gid:
            continue
        fail("the mail owner '%s' cannot pass through %s (mode %o)" % (MAIL_OWNER, path, st.st_mode & 0o777))


def free_ports():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as a, \
         socket.socket(socket.AF_INET, socket.SOCK_STREAM) as b:
        a.bind(("127.0.0.1", 0))
        b.bind(("127.0.0.1", 0))
        return a.getsockname()[1], b.getsockname()[1]


def greets(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.settimeout(5)
                if s.recv(512).startswith(b"220"):
                    s.sendall(b"QUIT\r\n")
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def main_cf(folder, realm):
    conf = os.path.join(folder, "conf")
    return "\n".join([
        "compatibility_level = 3.6",
        "queue_directory = %s/queue" % folder,
        "data_directory = %s/data" % folder,
        "mail_owner = %s" % MAIL_OWNER,
        "myhostname = mail.%s" % realm,
        "mydomain = %s" % realm,
        "myorigin = $myhostname",
        "mydestination =",
        "local_recipient_maps =",
        "alias_maps =",
        "alias_database =",
        "relayhost =",
        "inet_interfaces = loopback-only",
        "inet_protocols = ipv4",
        "mynetworks = 127.0.0.1/32",
        "maillog_file = %s/maillog" % folder,
        "maillog_file_prefixes = %s" % folder,
        "smtpd_sasl_auth_enable = yes",
        "smtpd_sasl_type = cyrus",
        "smtpd_sasl_path = smtpd",
        # Debian's build reads <config_directory>/sasl/smtpd.conf; both name the same folder.
        "cyrus_sasl_config_path = %s/sasl" % conf,
        "smtpd_sasl_local_domain = %s" % realm,
        "smtpd_sasl_security_options = noanonymous",
        "smtpd_relay_restrictions = permit_sasl_authenticated, reject",
        "smtpd_recipient_restrictions = permit_sasl_authenticated, reject",
        # Keep every message in the hold queue; nothing is ever delivered.
        "smtpd_data_restrictions = check_client_access static:HOLD",
        "default_transport = discard",
        "",
    ])


def master_cf(ports):
    # The first smtpd offers only DIGEST-MD5, the second every mechanism of smtpd.conf.
    return "\n".join([
        "127.0.0.1:%d inet n - n - 2 smtpd -o smtpd_sasl_mechanism_filter=digest-md5" % ports[0],
        "127.0.0.1:%d inet n - n - 2 smtpd" % ports[1],
        "cleanup unix n - n - 0 cleanup",
        "rewrite unix - - n - - trivial-rewrite",
        "postlog unix-dgram n - n - 1 postlogd",
        "",
    ])


def start(args):
    if os.geteuid() != 0:
        fail("needs root")
    owner = pwd.getpwnam(MAIL_OWNER)
    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=False)
    os.chmod(folder, 0o711)
    check_reachable(os.path.join(folder, "x"), owner)
    conf = os.path.join(folder, "conf")
    sasl = os.path.join(conf, "sasl")
    # conf/ and queue/ belong to root; data/ and sasldb/ (read by smtpd after it dropped to the mail
    # owner) to the mail owner.
    for sub, mode, own in ((conf, 0o755, False), (sasl, 0o755, False), (os.path.join(folder, "queue"), 0o755, False),
                           (os.path.join(folder, "data"), 0o700, True), (os.path.join(folder, "sasldb"), 0o700, True)):
        os.mkdir(sub, mode)
        os.chmod(sub, mode)
        if own:
            os.chown(sub, owner.pw_uid, owner.pw_gid)

    sasldb = os.path.join(folder, "sasldb", "sasldb2")
    write(os.path.join(sasl, "smtpd.conf"), "pwcheck_method: auxprop\nauxprop_plugin: sasldb\n"
          "mech_list: %s\nsasldb_path: %s\n" % (args.mechanisms, sasldb))
    made = subprocess.run([SASLPASSWD2, "-f", sasldb, "-p", "-c", "-u", args.realm, args.user],
                          input=args.password.encode(), capture_output=True)
    if made.returncode != 0:
        fail("saslpasswd2: " + made.stderr.decode(errors="replace"))
    os.chown(sasldb, owner.pw_uid, owner.pw_gid)
    os.chmod(sasldb, 0o600)
    write(os.path.join(conf, "main.cf"), main_cf(folder, args.realm))

    for _ in range(5):
        ports = free_ports()
        write(os.path.join(conf, "master.cf"), master_cf(ports))
        started = subprocess.run([POSTFIX, "-c", conf, "start"], capture_output=True)
        if started.returncode == 0 and all(greets(port, 10) for port in ports):
            with open(args.ready + ".tmp", "w") as f:
                f.write("%d %d\n" % ports)
            os.rename(args.ready + ".tmp", args.ready)
            return
        stop_instance(folder)  # the port was taken meanwhile, or the start failed: try again
    fail("postfix did not start; see %s/maillog" % folder)


def master_pid(folder):
    try:
        with open(os.path.join(folder, "queue", "pid", "master.pid")) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def stop_instance(folder):
    pid = master_pid(folder)
    subprocess.run([POSTFIX, "-c", os.path.join(folder, "conf"), "stop"], capture_output=True)
    deadline = time.monotonic() + 10
    while pid and alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if pid and alive(pid):
        subprocess.run([POSTFIX, "-c", os.path.join(folder, "conf"), "abort"], capture_output=True)


def stop(args):
    stop_instance(os.path.abspath(args.dir))


def postcat(folder, path, flags):
    out = subprocess.run([POSTCAT, "-c", os.path.join(folder, "conf"), flags, path], capture_output=True)
    if out.returncode != 0:
        fail("postcat: " + out.stderr.decode(errors="replace"))
    return out.stdout.decode(errors="replace")


def held(args):
    folder = os.path.abspath(args.dir)
    for queue in ("hold", "incoming", "active", "deferred", "maildrop"):
        top = os.path.join(folder, "queue", queue)
        for root, _, files in os.walk(top):
            for name in sorted(files):
                path = os.path.join(root, name)
                entry = {"queue": queue, "id": name, "sender": "", "recipients": [], "sasl_method": "",
                         "sasl_username": ""}
                for line in postcat(folder, path, "-e").splitlines():
                    key, _, value = line.partition(": ")
                    if key == "sender":
                        entry["sender"] = value
                    elif key == "recipient":
                        entry["recipients"].append(value)
                    elif key == "named_attribute" and value.startswith("sasl_method="):
                        entry["sasl_method"] = value.split("=", 1)[1]
                    elif key == "named_attribute" and value.startswith("sasl_username="):
                        entry["sasl_username"] = value.split("=", 1)[1]
                entry["message"] = postcat(folder, path, "-hb")
                print(json.dumps(entry))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("start")
    s.add_argument("dir")
    s.add_argument("--ready", required=True)
    s.add_argument("--user", required=True)
    s.add_argument("--password", required=True)
    s.add_argument("--realm", required=True)
    s.add_argument("--mechanisms", default="DIGEST-MD5 CRAM-MD5")
    s.set_defaults(run=start)
    h = sub.add_parser("held")
    h.add_argument("dir")
    h.set_defaults(run=held)
    t = sub.add_parser("stop")
    t.add_argument("dir")
    t.set_defaults(run=stop)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
