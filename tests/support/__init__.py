"""What the end-to-end, Wine end-to-end and installer suites share: waiting on events
(waiting), the X server and the X11 tools (xserver), processes (processes), the watch on a
session's services (services), the local monitoring service (service), the test runner that
fails on an undeclared skip (runner), the named checks of the one-script suites (checks), local
TLS servers (tls_servers) and the HTTP client contract every OS's client is run against
(http_contract).

A suite puts the tests/ folder on sys.path and imports `support.<module>`; standard library
only, so any python3 runs it.
"""
