"""The ihex command's C array compiled by gcc and its hex string against xxd."""
import os

from fwtest import ToolTest, main

WRITE_BACK = r"""
#include <stdio.h>
#include "array.c"

int main(int argc, char **argv)
{
    FILE *f = fopen(argv[1], "wb");
    if (f == NULL || fwrite(out_hex, 1, out_hex_len, f) != out_hex_len || fclose(f) != 0) return 1;
    return sizeof(out_hex) == out_hex_len ? 0 : 2;
}
"""


class IhexCommand(ToolTest):
    def test_c_array_compiles_back_to_the_input(self):
        self.write("write_back.c", WRITE_BACK)
        for length in (0, 1, 16, 17, 300):
            with self.subTest(length=length):
                data = os.urandom(length)
                self.write("in.bin", data)
                r = self.fw("ihex", "-e", "in.bin", "array.c")
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.out, "in.bin|array.c\n%d\n" % length)
                self.sh("gcc", "-Wall", "-o", "write_back", "write_back.c")
                self.sh("./write_back", "back.bin")
                self.assertEqual(self.read("back.bin"), data)

    def test_c_array_layout(self):
        self.write("three.bin", b"\x01\x02\x03")
        self.write("sixteen.bin", bytes(range(16)))
        self.assertEqual(self.fw("ihex", "three.bin", "three.c", "--hex").status, 0)
        self.assertEqual(self.read("three.c"),
                         b"unsigned char out_hex[] = {\n0x01, 0x02, 0x03, };\nunsigned int out_hex_len = 3;\n")
        self.assertEqual(self.fw("ihex", "-e", "sixteen.bin", "sixteen.c").status, 0)
        self.assertEqual(self.read("sixteen.c"),
                         b"unsigned char out_hex[] = {\n"
                         b"0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, "
                         b"0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, \n"
                         b"};\nunsigned int out_hex_len = 16;\n")

    def test_hex_string_equals_xxd(self):
        for data in (b"", b"\x0a\xff", os.urandom(1000)):
            with self.subTest(length=len(data)):
                self.write("in.bin", data)
                r = self.fw("ihex", "-s", "in.bin", "in.txt")
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.out, "in.bin|in.txt\n%d\n" % len(data))
                xxd = self.sh("sh", "-c", "xxd -p in.bin | tr -d '\\n'").stdout
                self.assertEqual(self.read("in.txt"), xxd)

    def test_refusals_leave_the_output(self):
        self.write("in.bin", b"\x01")
        self.write("out.txt", b"kept")
        os.symlink("out.txt", self.path("link.txt"))
        cases = [
            (["-b", "in.bin", "out.txt"], "-b is not supported"),
            # Parse errors: the run stops before it reads or writes anything.
            (["-e", "-s", "in.bin", "out.txt"], "ihex: -e and -s can't be given together; missing (-e | -b | -s)\n"
                                                "SYNOPSIS\n"),
            (["in.bin", "out.txt"], "ihex: missing (-e | -b | -s)\nSYNOPSIS\n"),
            (["-e", "missing.bin", "out.txt"], "Can't read the input file [missing.bin]."),
            (["-s", ".", "out.txt"], "Can't read the input file [.]."),
            (["-e", "out.txt", "out.txt"], "out.txt is an input of this run; write the output to another file."),
            (["-s", "link.txt", "out.txt"], "The output out.txt is the input link.txt;"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.fw("ihex", *args)
                self.assertEqual(r.status, 255, r)
                self.assertIn(message, r.text)
                self.assertEqual("%s|out.txt\n" % args[-2] in r.text, "SYNOPSIS" not in message)
                self.assertEqual(self.read("out.txt"), b"kept")
        r = self.fw("ihex", "-s", "in.bin", "no/dir/out.txt")
        self.assertEqual(r.status, 255, r)
        self.assertIn("Can't write the output file [no/dir/out.txt].", r.text)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in.bin", "link.txt", "out.txt"])


if __name__ == "__main__":
    main()
