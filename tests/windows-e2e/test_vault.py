"""The device token in Wine's credential store through the program's own host commands (the
vault probe runs HostCommands, TokenVault and WinCredentialStore as the program does), with the
record read back by a tool of its own, and the token the program's start-up reads."""

import os
import unittest

import harness
from harness import TARGET_NAME, WineSession

TOO_LONG = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"
NULL = {"ok": True, "value": None}


def have_cred_read():
    return os.path.isfile(os.path.join(harness.TOOLS_DIR, "orvalia-cred-read.exe"))


class VaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = WineSession("vault")

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        self.assertEqual(self.session.host_command("token_clear"), NULL)

    def test_set_get_clear_round_trip(self):
        s = self.session
        # Characters outside the BMP count two code units each and must come back unchanged.
        token = "eyJ.ñandú-\U0001F6A8-" + "a" * 40
        self.assertEqual(s.host_command("token_get"), NULL, "nothing stored yet")
        self.assertEqual(s.host_command("token_set", token), NULL)
        self.assertEqual(s.host_command("token_get"), {"ok": True, "value": token})
        self.assertEqual(s.host_command("token_clear"), NULL)
        self.assertEqual(s.host_command("token_get"), NULL, "cleared: no token, not an error")
        self.assertEqual(s.host_command("token_clear"), NULL, "clearing twice is fine")

    @unittest.skipUnless(have_cred_read(), "orvalia-cred-read is not built")
    def test_record_fields_read_back_independently(self):
        s = self.session
        token = "eyJ.ñandú-\U0001F6A8-" + "b" * 40
        self.assertEqual(s.host_command("token_set", token), NULL)
        record = s.credential()
        units = len(token.encode("utf-16-le")) // 2
        expected = {"Type": 1, "Flags": 0, "Persist": 3, "TargetName": TARGET_NAME,
                    "UserName": "device-token", "TargetAlias": "", "AttributeCount": 0,
                    "CredentialBlobSize": 2 * units,
                    "CredentialBlob": token.encode("utf-16-le").hex()}
        got = {k: record.get(k) for k in expected}
        if isinstance(got["CredentialBlob"], str):
            got["CredentialBlob"] = got["CredentialBlob"].lower()
        self.assertEqual(got, expected, record)
        self.assertEqual(s.host_command("token_clear"), NULL)
        self.assertIsNone(s.credential(), "token_clear removes the record")

    def test_empty_token_is_a_stored_token(self):
        s = self.session
        self.assertEqual(s.host_command("token_set", ""), NULL)
        self.assertEqual(s.host_command("token_get"), {"ok": True, "value": ""})

    def test_token_over_the_limit_is_rejected_and_the_stored_one_kept(self):
        s = self.session
        self.assertEqual(s.host_command("token_set", "kept-token"), NULL)
        self.assertEqual(s.host_command("token_set", "@1281"), {"ok": False, "error": TOO_LONG})
        self.assertEqual(s.host_command("token_get"), {"ok": True, "value": "kept-token"})
        # The limit itself is allowed.
        self.assertEqual(s.host_command("token_set", "@1280"), NULL)
        self.assertEqual(s.host_command("token_get"), {"ok": True, "value": "x" * 1280})
