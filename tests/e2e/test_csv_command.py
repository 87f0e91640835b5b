"""The csv command's column files against hand-written expected files."""
import os

from fwtest import ToolTest, main

# Quotes, doubled quotes, "$$", "&quot;", blanks, a short row and a blank line.
ROWS = [
    b' Serial No ,key,"note, quoted"',
    b'SN 001,"a,b","say ""hi"""',
    b'',
    b'SN002,x$$y,&quot;z&quot;',
    b'SN003',
]
EXPECTED = {
    "SerialNo.txt": b"SN001\r\nSN002\r\nSN003\r\n",
    "key.txt": b"a,b\r\nx,y\r\n\r\n",
    "note,quoted.txt": b'say"hi"\r\n"z"\r\n\r\n',
}


class CsvCommand(ToolTest):
    def files(self, directory):
        return {name: self.read(os.path.join(directory, name)) for name in os.listdir(self.path(directory))}

    def test_line_ends_and_byte_order_mark(self):
        variants = {
            "lf.csv": b"\n".join(ROWS) + b"\n",
            "crlf.csv": b"\r\n".join(ROWS) + b"\r\n",
            "bom.csv": b"\xef\xbb\xbf" + b"\r\n".join(ROWS),
        }
        for name, text in variants.items():
            with self.subTest(csv=name):
                self.write(name, text)
                r = self.fw("csv", name, "-s", "-o", "out/" + name)
                self.assertEqual((r.status, r.out), (0, ""), r)
                self.assertEqual(self.files("out/" + name), EXPECTED)

    def test_first_example_without_output_directory(self):
        os.mkdir(self.path("work"))
        self.write("work/sn.csv", b"name,sn\na,1\nb,2\n")
        r = self.fw("csv", "--split", "sn.csv", "-d", cwd=self.path("work"))
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.files("work"), {"sn.csv": b"name,sn\na,1\nb,2\n", "name.txt": b"a\r\nb\r\n",
                                              "sn.txt": b"1\r\n2\r\n"})

    def test_headers_up_to_the_longest_file_name(self):
        headers = [b"h" * 245, b"k" * 251]  # with ".txt", names of 249 and 255 bytes
        self.write("long.csv", b",".join(headers) + b"\n1,2\n")
        r = self.fw("csv", "long.csv", "-s", "-o", "out")
        self.assertEqual(r.status, 0, r)
        self.assertEqual(self.files("out"), {"h" * 245 + ".txt": b"1\r\n", "k" * 251 + ".txt": b"2\r\n"})

    def test_headers_that_are_no_file_names(self):
        self.write("in/bad.csv", b"ok,../x,/x,a/b,,ok,\t\n1,2,3,4,5,6,7\n")
        r = self.fw("csv", "in/bad.csv", "-s", "-o", "in/out")
        self.assertEqual(r.status, 255, r)
        for message in ("The header [../x] of column 2 can't be used as a file name.",
                        "The header [/x] of column 3 can't be used as a file name.",
                        "The header [a/b] of column 4 can't be used as a file name.",
                        "The header [] of column 5 can't be used as a file name.",
                        "Column 6 repeats the header [ok] of an earlier column.",
                        "The header [] of column 7 can't be used as a file name."):
            self.assertIn(message, r.text)
        self.assertEqual(self.files("in/out"), {"ok.txt": b"1\r\n"})
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in"])
        self.assertEqual(sorted(os.listdir(self.path("in"))), ["bad.csv", "out"])

    def test_failures(self):
        self.write("sn.csv", b"d,e\n1,2\n")
        self.write("empty.csv", b"\r\n\n")
        self.write("file", b"")
        os.makedirs(self.path("out", "d.txt"))
        cases = [
            (["missing.csv", "-s"], "Can't open the csv file [missing.csv]."),
            (["empty.csv", "-s"], "The csv file [empty.csv] has no header line."),
            (["sn.csv", "-s", "-o", "file/sub"], "Can't create the directory [file/sub]."),
            (["sn.csv", "-s", "-o", "out"], "Can't write [out/d.txt]."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.fw("csv", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["d.txt", "e.txt"])
        self.assertEqual(self.read("out/e.txt"), b"2\r\n")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["empty.csv", "file", "out", "sn.csv"])

    def test_columns_beyond_the_package_limits_are_refused_before_anything_is_written(self):
        header = ",".join("c%d" % i for i in range(4000)).encode()
        rows = b"x\n" * (((1 << 20) - len(header)) // 2)  # each row gives all 4000 files a line
        self.write("big.csv", header + b"\n" + rows)
        r = self.fw("csv", "big.csv", "-s", "-o", "out")
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.text.strip(), "The csv file [big.csv] would give its 4000 files together more than 1 GiB, "
                                         "the most a package holds.")
        self.assertEqual(os.listdir(self.tmp), ["big.csv"])

    def test_a_column_file_never_replaces_the_csv_file(self):
        text = b"name,sn\na,1\n"
        self.write("d/name.txt", text)
        os.makedirs(self.path("e"))
        os.symlink("../d/name.txt", self.path("e/sn.txt"))
        os.link(self.path("d/name.txt"), self.path("e/name.txt"))
        for args, message in (
                (["d/name.txt", "-s", "-o", "d"], "d/name.txt is an input of this run; write the output to another file."),
                (["d/name.txt", "-s", "-o", "e"], "The output e/name.txt is the input d/name.txt;"),
        ):
            with self.subTest(args=args):
                r = self.fw("csv", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertEqual(self.read("d/name.txt"), text)
                self.assertEqual(sorted(os.listdir(self.path("d"))), ["name.txt"])
                self.assertEqual(os.readlink(self.path("e/sn.txt")), "../d/name.txt")

    def test_links_in_the_output_directory_are_replaced_not_followed(self):
        self.write("in.csv", b"a,b\n1,2\n")
        self.write("outside.txt", b"kept")
        os.makedirs(self.path("out"))
        os.symlink("../outside.txt", self.path("out/a.txt"))
        os.symlink("../in.csv", self.path("out/b.txt"))
        r = self.fw("csv", "in.csv", "-s", "-o", "out")
        self.assertEqual(r.status, 0, r)
        self.assertEqual((self.read("outside.txt"), self.read("in.csv")), (b"kept", b"a,b\n1,2\n"))
        for name, data in (("a.txt", b"1\r\n"), ("b.txt", b"2\r\n")):
            self.assertFalse(os.path.islink(self.path("out", name)))
            self.assertEqual(self.read(os.path.join("out", name)), data)

    def test_missing_split_prints_the_manual_page_and_writes_nothing(self):
        self.write("sn.csv", b"a\n1\n")
        r = self.fw("csv", "sn.csv")
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.text.splitlines()[:2], ["csv: missing -s", "SYNOPSIS"])
        self.assertFalse(os.path.exists(self.path("a.txt")))


if __name__ == "__main__":
    main()
