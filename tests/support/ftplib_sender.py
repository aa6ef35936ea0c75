#!/usr/bin/env python3
"""Sends photos to the engine's camera receiver with Python's ftplib, the way a
camera app built on it would: each photo again and again until the receiver
answers 226. The receiver's port is read from a file before every attempt, since
the engine under test may come back on another one.

    ftplib_sender.py PORT_FILE PASSWORD LOG_FILE PHOTO...

Every photo acknowledged with 226 is written to LOG_FILE as its base name.
"""
import ftplib
import os
import sys
import time


def send_once(port, password, path):
    with ftplib.FTP() as ftp:
        ftp.connect("127.0.0.1", port, timeout=20)
        ftp.login("camera", password)
        with open(path, "rb") as f:
            reply = ftp.storbinary("STOR " + os.path.basename(path), f)
    return reply.startswith("226")


def main():
    port_file, password, log_file, photos = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(log_file, "a") as log:
        for path in photos:
            while True:
                try:
                    with open(port_file) as f:
                        port = int(f.read().strip() or 0)
                    if port and send_once(port, password, path):
                        log.write(os.path.basename(path) + "\n")
                        log.flush()
                        break
                except (OSError, EOFError, ValueError, ftplib.Error):
                    pass
                time.sleep(0.05)
            time.sleep(0.04)


if __name__ == "__main__":
    main()
