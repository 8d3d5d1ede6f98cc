#!/usr/bin/env python3
"""Writes the demo's stored messages into example/netmail and example/newsgroup.

Run it after changing a message below; the .MSG files it writes are kept in
the repository, so the demo itself needs nothing but the built programs.

A stored message is a 190-byte header (fixed fields, 16-bit integers in
little-endian order) followed by the text: lines ended by CR, a NUL at the end.
"""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent

# Attribute bits as the stored-message format numbers them.
PRIVATE = 0x0001
CRASH = 0x0002
SENT = 0x0008
KILL_SENT = 0x0080
LOCAL = 0x0100

# This system: 2:250/12 (primary) and 2:2500/99, as in zandrel.cfg.
PRIMARY = (2, 250, 12)
SECOND_AKA = (2, 2500, 99)


def field(text, size):
    raw = text.encode("cp437")
    if len(raw) >= size:
        raise ValueError(f"{text!r} does not fit a {size}-byte field")
    return raw.ljust(size, b"\0")


def header(sender, origin, addressee, destination, subject, date, attribute):
    orig_zone, orig_net, orig_node = origin
    dest_zone, dest_net, dest_node = destination
    return (
        field(sender, 36)
        + field(addressee, 36)
        + field(subject, 72)
        + field(date, 20)
        # timesRead, destNode, origNode, cost, origNet, destNet, destZone,
        # origZone, destPoint, origPoint, replyTo, attribute, nextReply
        + struct.pack(
            "<13H",
            0, dest_node, orig_node, 0, orig_net, dest_net,
            dest_zone, orig_zone, 0, 0, 0, attribute, 0,
        )
    )


def message(lines, **fields):
    head = header(**fields)
    assert len(head) == 190
    return head + "\r".join(lines).encode("cp437") + b"\r\0"


NETMAIL = {
    # Delivered by the gateway from the Internet: From name "Uucp", origin
    # our own address, the sender's address in the text's From: line.
    1: message(
        [
            "From: Tom.Becker@Example.ORG (Tom Becker)",
            "Date: Sat, 2 Nov 2024 17:55:31 +0100",
            "Subject: Re: Club meeting on Thursday",
            "Message-ID: <20241102175531.4411@mail.example.org>",
            "",
            "Hi Mara,",
            "",
            "Thursday at eight suits me. I will bring the old 2400 baud modem,",
            "so we can see whether it still gets a carrier.",
            "",
            "Tom",
        ],
        sender="Uucp", origin=PRIMARY,
        addressee="Mara Lindqvist", destination=PRIMARY,
        subject="Re: Club meeting on Thursday", date="02 Nov 24  18:04:12",
        attribute=PRIVATE | CRASH | KILL_SENT,
    ),
    # Written here to an Internet address; one long paragraph line, as
    # message editors store a paragraph.
    2: message(
        [
            "\x01MSGID: 2:250/12 6725f3a0",
            "Hello Jo,",
            "",
            "thanks for the schedule. The node list for our net is now rebuilt"
            " every night at three, and the gateway picks up its mail half an"
            " hour later, so anything you send before midnight should be here"
            " the next morning. If a message takes longer than that, please"
            " send me its Message-ID and I will look at the logs.",
            "",
            "Regards,",
            "Mara",
        ],
        sender="Mara Lindqvist", origin=PRIMARY,
        addressee="Jo.Hansen@example.org", destination=PRIMARY,
        subject="Nightly schedule", date="03 Nov 24  09:12:40",
        attribute=PRIVATE | LOCAL,
    ),
    # To the gateway itself, here at our second address: a list command.
    3: message(
        [
            "To: listserv@lists.example.com",
            "",
            "subscribe gate-admins Per Olofsson",
        ],
        sender="Per Olofsson", origin=(2, 250, 31),
        addressee="Uucp", destination=SECOND_AKA,
        subject="", date="03 Nov 24  10:30:05",
        attribute=PRIVATE,
    ),
    # Between two FidoNet users: no rule is for it.
    4: message(
        [
            "\x01MSGID: 2:250/7 1b0c44e2",
            "Hi Mara,",
            "",
            "the new echo list is in the file area, as ECHOLIST.ZIP.",
            "",
            "Karl",
        ],
        sender="Karl Svensson", origin=(2, 250, 7),
        addressee="Mara Lindqvist", destination=PRIMARY,
        subject="Echo list", date="03 Nov 24  11:47:52",
        attribute=PRIVATE,
    ),
    # To an Internet address, but already sent: left alone.
    5: message(
        [
            "\x01MSGID: 2:250/12 6724aa10",
            "Ulla, the meeting moved to Thursday; the club room is booked"
            " from eight until half past ten, and there is coffee.",
            "",
            "Mara",
        ],
        sender="Mara Lindqvist", origin=PRIMARY,
        addressee="ulla.k@example.com", destination=PRIMARY,
        subject="Meeting moved", date="01 Nov 24  20:15:03",
        attribute=PRIVATE | SENT | LOCAL,
    ),
}

NEWSGROUP = {
    # An article the gateway brought in from the newsgroup and posted here:
    # origin our second address, the author's address in the From: line.
    1: message(
        [
            "From: Lars.Nyberg@example.com (Lars Nyberg)",
            "Newsgroups: alt.example.modems",
            "Subject: Init string for the 14k4 modems",
            "",
            "Has anyone got a working init string for the 14k4 modems the club"
            " bought last spring?",
            "",
            "Lars",
        ],
        sender="Lars Nyberg", origin=SECOND_AKA,
        addressee="All", destination=(0, 0, 0),
        subject="Init string for the 14k4 modems", date="02 Nov 24  21:10:44",
        attribute=0,
    ),
    # Written on another FidoNet system; its paragraph is a single line.
    2: message(
        [
            "Hello Lars,",
            "",
            "mine works with AT&F, then S0=1 for auto answer and &K3 for"
            " hardware flow control. Leave compression on; the line noise here"
            " is bad enough that error correction matters more than anything"
            " else.",
            "",
            "Eva",
            "--- ",
            " * Origin: Holm Point BBS (2:203/4)",
        ],
        sender="Eva Holm", origin=(2, 203, 4),
        addressee="Lars Nyberg", destination=(0, 0, 0),
        subject="Re: Init string for the 14k4 modems", date="03 Nov 24  07:58:19",
        attribute=0,
    ),
    # Written here and already sent out by the gateway: left alone, long
    # line and all.
    3: message(
        [
            "Lars, try &K3 first. The club modems drop the carrier when flow"
            " control is off and the BBS sends a full screen.",
        ],
        sender="Mara Lindqvist", origin=PRIMARY,
        addressee="Lars Nyberg", destination=(0, 0, 0),
        subject="Re: Init string for the 14k4 modems", date="03 Nov 24  08:20:31",
        attribute=SENT | LOCAL,
    ),
}


def write_area(name, messages):
    area = HERE / name
    area.mkdir(exist_ok=True)
    for old in area.iterdir():
        if old.suffix.lower() == ".msg":
            old.unlink()
    for number, data in messages.items():
        (area / f"{number}.MSG").write_bytes(data)


write_area("netmail", NETMAIL)
write_area("newsgroup", NEWSGROUP)
