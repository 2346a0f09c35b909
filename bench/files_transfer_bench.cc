// Upload and download of one big file through the service executable and
// the simulated phone, against a bare `adb push` / `adb pull` of the same
// file: wall time, throughput, and the service's peak resident memory
// (VmHWM of its process) before and after each transfer. The client
// streams from and to disk, so its own memory plays no part. Loopback only.
// Usage: files_transfer_bench [MiB]   (default 1024)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/test_support.h"
#include "sim_phone.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void make_file(const fs::path& p, uint64_t mib) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  for (uint64_t i = 0; i < mib; ++i) {
    for (size_t j = 0; j < block.size(); j += 8) {
      uint64_t v = rng();
      std::memcpy(&block[j], &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

bool same_content(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::string bx(1 << 20, '\0'), by(1 << 20, '\0');
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0) return false;
  }
}

void row(const char* what, double secs, uint64_t bytes, long hwm_kb) {
  double mib = static_cast<double>(bytes) / (1 << 20);
  if (hwm_kb >= 0)
    std::printf("  %-28s %7.1f s  %7.1f MiB/s  service VmHWM %6.1f MiB\n", what, secs, mib / secs, hwm_kb / 1024.0);
  else
    std::printf("  %-28s %7.1f s  %7.1f MiB/s\n", what, secs, mib / secs);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  std::string missing = simdevice::SimPhone::MissingTools();
  if (!missing.empty()) {
    std::printf("skipped: simulated phone: %s\n", missing.c_str());
    return 0;
  }
  simdevice::SimPhoneOptions o;
  o.profile = simdevice::SimPhone::SourceDir() + "/profiles/minimal";
  simdevice::SimPhone phone(o);
  fs::path work = fs::temp_directory_path() / ("adbdeck-transfer-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path source = work / "big.bin";
  make_file(source, mib);
  uint64_t bytes = fs::file_size(source);
  fs::path on_phone = fs::path(phone.root()) / "storage/emulated/0/Download";
  std::printf("Transfer of %llu MiB through the simulated phone (2 cores shared)\n",
              static_cast<unsigned long long>(mib));

  auto t = Clock::now();
  auto push = phone.Adb({"push", source.string(), "/sdcard/Download/bare.bin"}, "", 3600);
  double push_s = seconds_since(t);
  t = Clock::now();
  auto pull = phone.Adb({"pull", "/sdcard/Download/bare.bin", (work / "bare.bin").string()}, "", 3600);
  double pull_s = seconds_since(t);
  if (push.status != 0 || pull.status != 0) {
    std::printf("bare adb failed: %s %s\n", push.err.c_str(), pull.err.c_str());
    return 1;
  }
  fs::remove(on_phone / "bare.bin");
  fs::remove(work / "bare.bin");

  adbdeck::testing::ServiceProcess service(phone.Env());
  pid_t pid = service.pid();
  long start_hwm = status_kb(pid, "VmHWM:");

  // The multipart body around the file, streamed from disk.
  const std::string boundary = "adbdeckbenchboundary";
  std::string head = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n/sdcard/Download\r\n--" +
                     boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"served.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";
  uint64_t total = head.size() + bytes + tail.size();
  std::ifstream in(source, std::ios::binary);
  auto client = service.client();
  client.set_read_timeout(3600, 0);
  client.set_write_timeout(3600, 0);
  t = Clock::now();
  auto up = client.Post(
      "/files/upload", {}, total,
      [&](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string buf;
        if (offset < head.size()) {
          buf = head.substr(offset, length);
        } else if (offset < head.size() + bytes) {
          buf.resize(std::min<uint64_t>(length, head.size() + bytes - offset));
          in.seekg(static_cast<std::streamoff>(offset - head.size()));
          in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        } else {
          buf = tail.substr(offset - head.size() - bytes, length);
        }
        sink.write(buf.data(), buf.size());
        return true;
      },
      "multipart/form-data; boundary=" + boundary);
  double up_s = seconds_since(t);
  long up_hwm = status_kb(pid, "VmHWM:");
  if (!up || up->status != 200) {
    std::printf("service upload failed: %d %s\n", up ? up->status : -1, up ? up->body.c_str() : "no answer");
    return 1;
  }
  bool up_same = same_content(source, on_phone / "served.bin");

  fs::path got = work / "served.bin";
  std::ofstream out(got, std::ios::binary);
  t = Clock::now();
  auto down = client.Get("/files/download?path=%2Fsdcard%2FDownload%2Fserved.bin",
                         [&](const char* data, size_t length) {
                           out.write(data, static_cast<std::streamsize>(length));
                           return true;
                         });
  out.close();
  double down_s = seconds_since(t);
  long down_hwm = status_kb(pid, "VmHWM:");
  if (!down || down->status != 200) {
    std::printf("service download failed: %d\n", down ? down->status : -1);
    return 1;
  }
  bool down_same = same_content(source, got);

  std::printf("  service at start: VmHWM %.1f MiB\n", start_hwm / 1024.0);
  row("bare adb push", push_s, bytes, -1);
  row("service /files/upload", up_s, bytes, up_hwm);
  row("bare adb pull", pull_s, bytes, -1);
  row("service /files/download", down_s, bytes, down_hwm);
  std::printf("  byte for byte: upload %s, download %s\n", up_same ? "same" : "DIFFERENT",
              down_same ? "same" : "DIFFERENT");
  fs::remove_all(work);
  return up_same && down_same ? 0 : 1;
}
