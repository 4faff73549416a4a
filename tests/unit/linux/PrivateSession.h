#pragma once

namespace orvalia::test {

// Services of a desktop session that this test program starts for itself at first use and ends
// when it ends; the environment names them from then on. Throws std::runtime_error when one does
// not start.

// An Xvfb (accepting every client): DISPLAY.
void usePrivateXServer();

// A session bus with an unlocked gnome-keyring that holds secrets only:
// DBUS_SESSION_BUS_ADDRESS.
void usePrivateKeyring();

}  // namespace orvalia::test
