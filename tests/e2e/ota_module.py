"""A module that accepts OTA images over AT commands, on the master end of a
pseudo-terminal, for the uart command's tests. It checks every piece with a CRC-16
of its own, keeps the images it received, logs every command, and misbehaves on
request."""
import threading

OK = b"\r\nOK\r\n"
ERROR = b"\r\nERROR\r\n"
REQUEST = b"+OTAREQ\r\n"


def crc16_arc(data, crc=0):
    """CRC-16/ARC, bit by bit."""
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


assert crc16_arc(b"123456789") == 0xBB3D


class OtaModule(threading.Thread):
    """Speaks the module's side of the upload dialogue on `line` (a PtyLine).

    offset, piece_size   the numbers its AT+OTAGETINFO reply gives
    info_reply           a whole AT+OTAGETINFO reply in their place
    error_on             commands ("AT+OTASTART", ...) answered with ERROR
    error_on_piece       the piece (from 1) whose data is answered with ERROR
    silent_on_piece      the piece whose data gets no answer at all
    hang_up_on_piece     the piece after whose announcement the module goes away
    no_request           never asks for a piece
    loop                 asks for the first piece of a new image after AT+OTAFINISH
    """

    def __init__(self, line, offset=0, piece_size=4096, info_reply=None, error_on=(), error_on_piece=None,
                 silent_on_piece=None, hang_up_on_piece=None, no_request=False, loop=False):
        super().__init__(daemon=True)
        self.line = line
        self.info_reply = info_reply or b"\r\n+OTAGETINFO:\r\n%d\r\n%d\r\n" % (offset, piece_size) + OK
        self.error_on = set(error_on)
        self.error_on_piece = error_on_piece
        self.silent_on_piece = silent_on_piece
        self.hang_up_on_piece = hang_up_on_piece
        self.no_request = no_request
        self.loop = loop
        self.log = []          # every command, and "DATA <n> crc ok|bad" for every piece
        self.images = []       # the image of every AT+OTAFINISH
        self.image = bytearray()
        self.pieces = 0
        self.pending = b""
        self.stopping = threading.Event()
        self.finished = threading.Condition()

    def stop(self):
        self.stopping.set()
        self.join()

    def wait_for_images(self, count, timeout):
        with self.finished:
            return self.finished.wait_for(lambda: len(self.images) >= count, timeout)

    def posts(self):
        return [int(c.split("=")[1]) for c in self.log if c.startswith("AT+OTAPOST=")]

    def _take(self, n):
        while len(self.pending) < n:
            if self.stopping.is_set():
                return None
            self.pending += self.line.read_some(0.1)
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def _command(self):
        while b"\r\n" not in self.pending:
            if self.stopping.is_set():
                return None
            self.pending += self.line.read_some(0.1)
        text, self.pending = self.pending.split(b"\r\n", 1)
        return text.decode("latin-1")

    def _ask_for_piece(self):
        if not self.no_request:
            self.line.write(REQUEST)

    def run(self):
        while True:
            command = self._command()
            if command is None:
                return
            self.log.append(command)
            name = command.split("=")[0]
            if name in self.error_on:
                self.line.write(ERROR)
            elif name == "AT+OTAGETINFO":
                self.line.write(self.info_reply)
            elif name == "AT+OTASTART":
                self.image = bytearray()
                self.line.write(OK)
                self._ask_for_piece()
            elif name == "AT+OTAPOST":
                if not self._piece(int(command.split("=")[1])):
                    return
            elif name == "AT+OTAFINISH":
                # The image is kept before the answer, so a test that reads it once the
                # tool is done never races the module's thread.
                with self.finished:
                    self.images.append(bytes(self.image))
                    self.finished.notify_all()
                self.line.write(OK)
                if self.loop:
                    self.image = bytearray()
                    self._ask_for_piece()
            else:
                self.line.write(OK)

    def _piece(self, length):
        """One announced piece; False when the module has gone away."""
        self.pieces += 1
        if self.pieces == self.hang_up_on_piece:
            self.line.close()
            return False
        self.line.write(OK)
        data = self._take(length)
        if data is None:
            return False
        body, crc = data[:-2], data[-2:]
        good = crc16_arc(body) == int.from_bytes(crc, "big")
        self.log.append("DATA %d crc %s" % (len(body), "ok" if good else "bad"))
        if self.pieces == self.silent_on_piece:
            return True
        if self.pieces == self.error_on_piece or not good:
            self.line.write(ERROR)
            return True
        self.image += body
        self.line.write(OK)
        self._ask_for_piece()
        return True
