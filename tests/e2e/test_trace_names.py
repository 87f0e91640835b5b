"""Debug traces (-d) name the documented operation they belong to ("[D][AddKey,...]"),
never a helper that does a step of it: runs of kp, image, pack and diff on the example
package, keys made by openssl."""
import os
import re
import shutil

from fwtest import EXAMPLES, ToolTest, main

# The operations whose traces the documentation names.
DOCUMENTED = {
    "init_kp", "save_kp", "GenKP", "SaveKP", "AddKey", "rebuild_kp", "rm_key_in_kp", "add_key_in_kp",
    "RSAGenerateBNPubKeyFile", "RSAGenerateBNPubKey", "addFilesFromDirectory", "loadFromYAML",
    "check_is_compressed_img", "compress", "decompress", "check_is_special_partition", "check_is_sunxi_package",
    "rebuildPartitionImgs", "SignImagesInZip", "ImgRSAVerify", "GenSignatrueKey", "GeneratedMTB", "generatedMTB",
    "generated", "RebuildOTPFile", "PackBinaryFiles", "generateAllBin", "ExportAllFiles",
    "checkIsSpecialPartitionName", "GenerateOTAFile",
    # The package's own ZIP steps trace under their names.
    "Load", "SaveZipFile",
}
TRACE = re.compile(r"^\[[DIE]\]\[([^,\]]+),\d+\]", re.M)


class TraceNames(ToolTest):
    def setUp(self):
        super().setUp()
        shutil.copytree(os.path.join(EXAMPLES, "package"), self.path("src"))
        with open(self.path("src", "config.yaml")) as f:
            config = f.read()
        # boot is compressed before it is signed.
        config = config.replace("load_addr: 0x20000000, verify: true", "load_addr: 0x20000000, verify: true, compress: true")
        with open(self.path("src", "config.yaml"), "w") as f:
            f.write(config)
        self.sh("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "k.pem")
        self.sh("openssl", "ecparam", "-name", "secp160r1", "-genkey", "-noout", "-out", "ec.pem")
        self.sh("openssl", "ec", "-in", "ec.pem", "-pubout", "-out", "ec_pub.pem")
        self.write("a.bin", os.urandom(3000))
        self.write("b.bin", os.urandom(5000))

    def traced(self, *args):
        """The operations the run's traces name, and each trace's text under its name."""
        r = self.fw(*args)
        self.assertEqual(r.status, 0, r)
        return set(TRACE.findall(r.text)), r.text

    def test_traces_name_the_documented_operations(self):
        sign = ["-spk", "k.pem", "-dt", "SHA256", "-st", "RSA2048"]
        # The package signs under def_otp only with the built-in key's own private half.
        settings = os.path.join(os.path.dirname(os.environ["FWTOOL"]), "settings")
        sign_package = ["-spk", os.path.join(settings, "def_otp_priv.pem"), "-dt", "SHA1", "-st", "RSA1024"]
        runs = [
            # run, operations whose traces a helper used to print under its own name, and
            # traces a step prints under the name of the operation it serves
            (["kp", "src/otp", "-t", "ECC160r1", "-k", "ec_pub.pem", "-d"], {"AddKey", "add_key_in_kp"}, []),
            (["kp", "src/otp", "-t", "ECC160r1", "-k", "ec_pub.pem", "-d"], {"rm_key_in_kp"}, []),
            (["image", "image.zip", "-i", "src", "-x", "-tb", "-d"], {"loadFromYAML", "ExportAllFiles"}, []),
            (["image", "image.zip", "-d"] + sign_package, {"GenSignatrueKey", "rebuildPartitionImgs"},
             ["[D][compress,{}]decompress check ok", "[D][rebuildPartitionImgs,{}]offset==0"]),
            (["image", "image.zip", "-e", "out", "-d"], {"ExportAllFiles"}, []),
            (["pack", "-i", "a.bin", "b.bin", "-o", "p.bin", "-hv", "2", "-d"] + sign, {"PackBinaryFiles"}, []),
            (["image", "new.zip", "-i", "src", "-d"], {"loadFromYAML"}, []),
            (["diff", "-f", "image.zip", "new.zip", "-v", "1.0.1", "-r", "-d"] + sign, {"GenerateOTAFile"}, []),
        ]
        for args, wanted, lines in runs:
            with self.subTest(args=args):
                names, text = self.traced(*args)
                self.assertEqual(names - DOCUMENTED, set(), args)
                self.assertEqual(wanted - names, set(), args)
                for line in lines:
                    pattern = re.escape(line).replace(re.escape("{}"), r"\d+")
                    self.assertRegex(text, re.compile("^" + pattern + "$", re.M))


if __name__ == "__main__":
    main()
