"""The page a launcher opens, read from its bytes: this checkout's page passes wherever it stands,
and any other is refused with what differs, the host or the page on the same host."""
import unittest

from launcher_release.errors import Refused
from launcher_release.launcher import check_page, page_urls, support_page_url

URL = "https://www.example.com/help/desk"


class CheckPageTest(unittest.TestCase):
    def test_answers(self):
        cases = [
            (b"\0rundll32.exe\0https://www.example.com/help/desk\0", None),
            (b"https://other.example/\0https://www.example.com/help/desk\0", None),
            (b"\0https://www.example.com/help/other\0", "opens another page: F opens https://www.example.com/help/other"),
            (b"\0https://www.example.com/help/desk2\0", "opens another page: F opens https://www.example.com/help/desk2"),
            (b"\0https://www.example.org/help/desk\0", "is built for another host: F opens https://www.example.org/help"),
            (b"\0http://www.example.com/help/desk\0", "is not this launcher: F holds no support page URL"),
            (b"https://\0" * 5, "is not this launcher: F holds no support page URL"),
            (b"https://H\x8b\0https://www.example.com\0", "is not this launcher: F holds no support page URL"),
            (b"https://\0" * 5 + b"https://www.example.com/help/desk\0", None),
        ]
        for data, refusal in cases:
            with self.subTest(data=data):
                if refusal is None:
                    check_page(data, "F", URL)
                    continue
                with self.assertRaises(Refused) as caught:
                    check_page(data, "F", URL)
                self.assertTrue(str(caught.exception).startswith(refusal), caught.exception)

    def test_reads_the_first_url_for_the_facts(self):
        self.assertEqual(support_page_url(b"https://H\0x\0https://a.example/p\0https://b.example/q\0"),
                         b"https://a.example/p")
        self.assertIsNone(support_page_url(b"no url"))

    def test_each_byte_is_read_in_one_run(self):
        # A run holding "https://" again is one URL, not one per start, and a run longer than any
        # URL is read in parts: the search goes on where the run ended, so its time follows the
        # file's size whatever the file holds.
        self.assertEqual(list(page_urls(b"https://a/" * 100 + b"\0https://x/y\0")), [b"https://a/" * 100, b"https://x/y"])
        self.assertEqual([len(url) for url in page_urls(b"https://a/" * 1000)][:3], [2083] * 3)


if __name__ == "__main__":
    unittest.main()
