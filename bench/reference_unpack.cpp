// bench-reference-unpack: what unpacking a payload costs at best with the same format and
// the same Win32 calls, in separately timed steps:
//   decode  the whole frame into memory with one libzstd call
//   write   every entry as a file: CreateDirectoryW once per new directory, then
//           CreateFileW, WriteFile in 32 KiB chunks, CloseHandle
//   delete  the tree with SHFileOperationW, as the launcher's clean-up does (for reference)
//
//   bench-reference-unpack.exe PAYLOAD_FILE RUNS OUTPUT_PARENT
//
// One untimed warm-up round, then RUNS rounds; prints the medians in one line:
// "decode_ms=.. write_ms=.. delete_ms=.. decoded_bytes=..". Any failure: message, exit 1.
#include <windows.h>
#include <shellapi.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/payload_format.h"

namespace {

// The launcher's copy buffer: the size of each WriteFile call.
constexpr size_t kWriteChunk = 32768;
constexpr size_t kHeaderSize = PAYLOAD_HEADER_SIZE;
constexpr size_t kTrailerSize = PAYLOAD_TRAILER_SIZE;
// Same flags as the launcher's clean-up: no UI, no confirmation, no error dialogs.
constexpr FILEOP_FLAGS kDeletionFlags = 0x0414;

[[noreturn]] void Fail(const char* what, DWORD code) {
  std::fprintf(stderr, "bench-reference-unpack: %s (%lu)\n", what, code);
  std::exit(1);
}

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::vector<char> ReadWhole(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, /* lpSecurityAttributes */ nullptr,
                            OPEN_EXISTING, /* dwFlagsAndAttributes */ 0, /* hTemplateFile */ nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot open payload", GetLastError());
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  std::vector<char> bytes(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!ReadFile(file, bytes.data() + done, want, &got, /* lpOverlapped */ nullptr) || got == 0) {
      Fail("cannot read payload", GetLastError());
    }
    done += got;
  }
  CloseHandle(file);
  return bytes;
}

// The decoded size, found by streaming once through a small window (the frame does not
// carry it).
size_t DecodedSize(ZSTD_DCtx* context, const char* frame, size_t frame_size) {
  std::vector<char> window(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input = {frame, frame_size, 0};
  size_t total = 0;
  for (;;) {
    ZSTD_outBuffer output = {window.data(), window.size(), 0};
    size_t result = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(result)) Fail(ZSTD_getErrorName(result), 0);
    total += output.pos;
    if (result == 0) return total;
    if (input.pos == input.size && output.pos < output.size) Fail("frame ends early", 0);
  }
}

// Creates the directories above path (outermost first) that this run has not made yet.
void CreateParents(const std::wstring& path, std::set<std::wstring>* made) {
  for (size_t cut = path.find(L'\\', 3); cut != std::wstring::npos; cut = path.find(L'\\', cut + 1)) {
    std::wstring directory = path.substr(0, cut);
    if (!made->insert(directory).second) continue;
    if (!CreateDirectoryW(directory.c_str(), /* lpSecurityAttributes */ nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      Fail("cannot create directory", GetLastError());
    }
  }
}

void WriteEntries(const char* archive, size_t size, const std::wstring& root) {
  std::set<std::wstring> made;
  size_t at = 0;
  for (;;) {
    std::wstring name;
    for (;;) {
      if (at + 2 > size) Fail("archive ends inside a name", 0);
      uint16_t unit;
      std::memcpy(&unit, archive + at, 2);
      at += 2;
      if (unit == 0) break;
      name.push_back(static_cast<wchar_t>(unit));
    }
    if (name.empty()) return;
    uint64_t length;
    std::memcpy(&length, archive + at, 8);
    at += 8;
    if (length > size - at) Fail("archive ends inside an entry", 0);
    std::wstring path = root + L"\\" + name;
    CreateParents(path, &made);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, /* lpSecurityAttributes */ nullptr,
                              CREATE_ALWAYS, /* dwFlagsAndAttributes */ 0, /* hTemplateFile */ nullptr);
    if (file == INVALID_HANDLE_VALUE) Fail("cannot create file", GetLastError());
    for (uint64_t left = length; left > 0;) {
      DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(left, kWriteChunk));
      DWORD written = 0;
      if (!WriteFile(file, archive + at, chunk, &written, /* lpOverlapped */ nullptr)) {
        Fail("cannot write file", GetLastError());
      }
      at += chunk;
      left -= chunk;
    }
    CloseHandle(file);
  }
}

void DeleteTree(const std::wstring& root) {
  std::wstring list = root;
  list.push_back(L'\0');  // SHFileOperationW takes a list ended by an empty string
  SHFILEOPSTRUCTW request = {};
  request.wFunc = FO_DELETE;
  request.pFrom = list.c_str();
  request.pTo = L"";
  request.fFlags = kDeletionFlags;
  request.lpszProgressTitle = L"";
  if (SHFileOperationW(&request) != 0) Fail("cannot delete tree", 0);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: bench-reference-unpack.exe PAYLOAD_FILE RUNS OUTPUT_PARENT\n", stderr);
    return 2;
  }
  std::vector<char> payload = ReadWhole(argv[1]);
  if (payload.size() < kHeaderSize + kTrailerSize || std::memcmp(payload.data(), PAYLOAD_HEADER_TEXT, PAYLOAD_HEADER_SIZE) != 0) {
    Fail("not a payload", 0);
  }
  const char* frame = payload.data() + kHeaderSize;
  size_t frame_size = payload.size() - kHeaderSize - kTrailerSize;
  int runs = std::max(1, _wtoi(argv[2]));
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) Fail("cannot create decoding context", 0);
  size_t decoded_size = DecodedSize(context, frame, frame_size);
  std::vector<char> archive(decoded_size);

  std::vector<double> decode_ms, write_ms, delete_ms;
  for (int round = 0; round <= runs; ++round) {
    std::wstring root = std::wstring(argv[3]) + L"\\reference_" + std::to_wstring(GetCurrentProcessId()) +
                        L"_" + std::to_wstring(round);
    double t0 = NowMs();
    size_t result = ZSTD_decompressDCtx(context, archive.data(), archive.size(), frame, frame_size);
    if (ZSTD_isError(result)) Fail(ZSTD_getErrorName(result), 0);
    if (result != decoded_size) Fail("decoded size differs", 0);
    double t1 = NowMs();
    WriteEntries(archive.data(), archive.size(), root);
    double t2 = NowMs();
    DeleteTree(root);
    double t3 = NowMs();
    if (round == 0) continue;  // warm-up: page cache, heap and the decode buffer's pages
    decode_ms.push_back(t1 - t0);
    write_ms.push_back(t2 - t1);
    delete_ms.push_back(t3 - t2);
  }
  ZSTD_freeDCtx(context);
  std::printf("decode_ms=%.3f write_ms=%.3f delete_ms=%.3f decoded_bytes=%llu\n", Median(decode_ms),
              Median(write_ms), Median(delete_ms), static_cast<unsigned long long>(decoded_size));
  std::fflush(stdout);
  return 0;
}
