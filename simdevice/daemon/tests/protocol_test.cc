/*
 * Pins the byte formats and parsers that the daemon shares with adb: message headers, shell
 * packets, service names, sync requests and records, device.conf and the connection banner.
 * Expected bytes are mostly written out by hand instead of being built with the encoder under
 * test, so an encoder and decoder that are wrong in the same way still fail. Limits are tried on
 * both sides of the boundary, and parsers are given input they must refuse as well as input they
 * must accept.
 */
#include "protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

namespace simdevice {
namespace {

TEST(MessageTest, EncodesHeaderLittleEndianWithMagicAndChecksum) {
  // The four bytes of 0x01020304 all differ, so a wrong byte order shows up at offset 8. The
  // payload sums past 255, so a checksum kept in a single byte would fail.
  std::string msg = EncodeMessage(kCmdWrte, 7, 0x01020304, "\xff\x01");
  ASSERT_EQ(msg.size(), kHeaderSize + 2);
  EXPECT_EQ(msg.substr(0, 4), "WRTE");
  // The explicit length 4 matters: built from the bare literal, the string would end at its first
  // zero byte.
  EXPECT_EQ(msg.substr(4, 4), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(msg.substr(8, 4), "\x04\x03\x02\x01");
  EXPECT_EQ(msg.substr(12, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(msg.substr(16, 4), std::string("\x00\x01\0\0", 4));  // 0xff + 0x01
  auto h = DecodeHeader(msg, kMaxPayload);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->command, kCmdWrte);
  EXPECT_EQ(h->arg1, 0x01020304u);
  EXPECT_EQ(h->magic, kCmdWrte ^ 0xffffffffu);
}

TEST(MessageTest, RejectsBadMagicAndOversizedPayload) {
  std::string msg = EncodeMessage(kCmdOkay, 1, 2, "");
  // Header fields are four bytes each, so byte 20 is the first byte of the magic, the sixth field.
  // One flipped bit means it is no longer the complement of the command.
  msg[20] ^= 1;
  EXPECT_FALSE(DecodeHeader(msg, kMaxPayload));
  std::string big = EncodeMessage(kCmdWrte, 1, 2, std::string(5000, 'x'));
  // Only the header is passed, so the announced length of 5000 is judged before a payload is
  // there: over a limit of 4096, under one of 8192.
  EXPECT_FALSE(DecodeHeader(big.substr(0, kHeaderSize), 4096));
  EXPECT_TRUE(DecodeHeader(big.substr(0, kHeaderSize), 8192));
}

TEST(ShellPacketTest, ReassemblesPacketsSplitAndJoinedAcrossWrites) {
  // A packet is a five-byte header, the id and a four-byte length, followed by its data. The
  // stream is 10 + 5 + 70005 = 70020 bytes. The piece at offset 9 holds the last byte of "hello"
  // and the first two bytes of the next header, so one Feed can both finish a packet and begin
  // another.
  std::string stream = EncodeShellPacket(kShellStdin, "hello") +
                       EncodeShellPacket(kShellCloseStdin, "") +
                       EncodeShellPacket(kShellStdin, std::string(70000, 'z'));
  ShellPacketParser parser;
  std::vector<ShellPacket> got;
  // Feed in awkward pieces: mid-header and mid-body.
  for (size_t at = 0; at < stream.size(); at += 3) {
    parser.Feed(std::string_view(stream).substr(at, 3));
    while (auto p = parser.Next()) got.push_back(*p);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, kShellStdin);
  EXPECT_EQ(got[0].data, "hello");
  EXPECT_EQ(got[1].id, kShellCloseStdin);
  EXPECT_EQ(got[1].data, "");
  EXPECT_EQ(got[2].data.size(), 70000u);
}

TEST(ShellPacketTest, APacketLongerThanTheTransportCarriesBreaksTheInput) {
  ShellPacketParser parser(4096);
  // Five bytes are the header alone. It announces 4097 bytes against a limit of 4096, so the
  // parser must give up on the length without waiting for the body.
  std::string header = EncodeShellPacket(kShellStdin, std::string(4097, 'x')).substr(0, 5);
  parser.Feed(header);
  EXPECT_FALSE(parser.Next());
  EXPECT_TRUE(parser.broken());
  // Nothing more is kept or parsed once broken.
  parser.Feed(EncodeShellPacket(kShellStdin, "ok"));
  EXPECT_FALSE(parser.Next());

  // The limit is inclusive: a body of exactly 4096 bytes still passes.
  ShellPacketParser fits(4096);
  fits.Feed(EncodeShellPacket(kShellStdin, std::string(4096, 'x')));
  auto p = fits.Next();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data.size(), 4096u);
  EXPECT_FALSE(fits.broken());
}

// The first colon ends the service name, so the one inside echo 'a:b' stays in the command.
// "shellfish" shows that beginning with "shell" is not enough.
TEST(ServiceTest, ParsesShellVariantsExecAndSync) {
  struct Case {
    std::string service;
    ServiceRequest::Kind kind;
    ShellMode mode;
    std::string command;
  } cases[] = {
      {"shell,v2,raw:echo 'a:b'", ServiceRequest::kShell, ShellMode::kV2, "echo 'a:b'"},
      {"shell,v2,TERM=xterm,pty:", ServiceRequest::kShell, ShellMode::kV2, ""},
      {"shell:ls -l", ServiceRequest::kShell, ShellMode::kRaw, "ls -l"},
      {std::string("shell,raw:id\0", 12), ServiceRequest::kShell, ShellMode::kRaw, "id"},
      {"exec:cat /x", ServiceRequest::kShell, ShellMode::kExec, "cat /x"},
      {std::string("sync:\0", 6), ServiceRequest::kSync, ShellMode::kRaw, ""},
      {"shellfish:x", ServiceRequest::kUnknown, ShellMode::kRaw, "x"},
      {"reverse:forward:tcp:1;tcp:2", ServiceRequest::kUnknown, ShellMode::kRaw, ""},
      {"framebuffer:", ServiceRequest::kUnknown, ShellMode::kRaw, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    auto r = ParseService(c.service);
    EXPECT_EQ(r.kind, c.kind);
    // Mode and command are compared for shell rows alone; in the sync and unknown rows those two
    // columns have no effect.
    if (c.kind == ServiceRequest::kShell) {
      EXPECT_EQ(r.mode, c.mode);
      EXPECT_EQ(r.command, c.command);
    }
  }
}

TEST(SyncTest, ParsesRequestsAndSendTargets) {
  auto r = DecodeSyncRequest(std::string("STA2\x05\0\0\0", 8));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "STA2");
  EXPECT_EQ(r->length, 5u);
  // All eight bytes are present, yet an id with a zero byte inside it is refused.
  EXPECT_FALSE(DecodeSyncRequest(std::string("st\0a\0\0\0\0", 8)));

  // The mode is after the last comma: paths may hold commas.
  auto t = ParseSendTarget("/sdcard/a,b.txt,33188");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/sdcard/a,b.txt");
  // Decimal 33188 is octal 0100644, a regular file with rw-r--r--. The mode must be a number to
  // its end, so "12ab" is refused below.
  EXPECT_EQ(t->mode, 0100644u);
  EXPECT_FALSE(ParseSendTarget("/sdcard/x"));
  EXPECT_FALSE(ParseSendTarget("/sdcard/x,12ab"));
}

TEST(SyncTest, StatLineAndRecordLayouts) {
  // The mode is hexadecimal, 0x81a4 = 33188 = 0100644, while the size, mtime and uid are decimal.
  // A line that stops making sense after the size gives no partial result.
  auto st = ParseStatLine("81a4 3 1000000000 1700000001 1700000002 77 65024 1 2000 2000\n");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->mode, 0100644u);
  EXPECT_EQ(st->size, 3u);
  EXPECT_EQ(st->mtime, 1000000000);
  EXPECT_EQ(st->uid, 2000u);
  EXPECT_FALSE(ParseStatLine("81a4 3 x"));

  std::string v2 = EncodeStatV2(SyncId("STA2"), *st);
  ASSERT_EQ(v2.size(), 72u);  // adb's sync_stat_v2
  EXPECT_EQ(v2.substr(0, 8), std::string("STA2\0\0\0\0", 8));
  // The size takes eight bytes, so a v2 record can describe files beyond 4 GiB.
  EXPECT_EQ(v2.substr(40, 8), std::string("\x03\0\0\0\0\0\0\0", 8));  // size

  FileStat missing;
  missing.error = ENOENT;
  // A v2 record carries the errno in bytes 4 to 7, and ENOENT is 2. The v1 record has no field for
  // it, so a missing file is the id followed by twelve zero bytes.
  std::string fail = EncodeStatV2(SyncId("LST2"), missing);
  EXPECT_EQ(fail.substr(4, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(EncodeStatV1(missing), std::string("STAT", 4) + std::string(12, '\0'));

  // A v2 entry is the 72 stat bytes plus a four-byte name length, 76, and then the name. A done
  // record has the same fixed size with no name after it, so a reader can take the fixed part
  // first in both cases.
  EXPECT_EQ(EncodeDentV2(*st, "name").size(), 76u + 4);
  EXPECT_EQ(EncodeDoneV2().size(), 76u);
  EXPECT_EQ(EncodeDentV1(*st, "n").size(), 20u + 1);
  EXPECT_EQ(EncodeDoneV1().size(), 20u);
}

TEST(SyncTest, MapsToolMessagesToErrno) {
  // The match is on the error text and not on the tool or path before it. Text that is not
  // recognised still has to become an error, hence EIO.
  EXPECT_EQ(ErrnoFromMessage("stat: '/x': No such file or directory"), ENOENT);
  EXPECT_EQ(ErrnoFromMessage("cat: /data/x: Permission denied"), EACCES);
  EXPECT_EQ(ErrnoFromMessage("something odd"), EIO);
}

TEST(ProfileTest, BannerCarriesProductModelDeviceAndFeatures) {
  // Covers a comment line, spaces around "=", and a carriage return before the newline. The banner
  // below would show a stray space or return in the product name.
  auto conf = ParseDeviceConf("# comment\nproduct = oriole\r\nmodel=Pixel 6\ndevice=oriole\nrooted=1\n");
  EXPECT_EQ(conf["model"], "Pixel 6");
  EXPECT_EQ(conf["rooted"], "1");
  EXPECT_EQ(BuildBanner(conf),
            "device::ro.product.name=oriole;ro.product.model=Pixel 6;ro.product.device=oriole;"
            "features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir");
  // Separators in a value would corrupt the banner adb parses.
  EXPECT_NE(BuildBanner(ParseDeviceConf("model=a;b=c\n")).find("model=a_b_c;"), std::string::npos);
}

}  // namespace
}  // namespace simdevice
