// Self-check of the platform services: threads and events, clocks and time
// zones, loopback networking, digests and random bytes, text conversion and
// files. Everything stays on this machine: the network check talks to itself
// on 127.0.0.1 through a port the system picks, and the file check writes
// only a private temporary file that it removes again.
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/selfcheck.h"
#include "platform/containers/native_memory.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/secure_random.h"
#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"
#include "platform/files/platform_file_system.h"
#include "platform/net/socket_address.h"
#include "platform/net/sockets.h"
#include "platform/text/path_string.h"
#include "platform/text/utf.h"
#include "platform/threads/safe_thread.h"
#include "platform/time/clock.h"
#include "platform/time/time_zone.h"

namespace tq::selfcheck {
namespace {

// Upper bound of every wait below; none of them should come near it.
constexpr uint32_t kWaitMs = 2000;

// Shared between threadsAndEvents() and its thread. The plain fields need no lock because the
// events order the access: the thread writes them before it signals done, and the starter reads
// them after waiting for done.
struct HandOff {
  TEvent go;
  TEvent done;
  int received = 0;
  char threadName[16] = {};
};

void handOffBody(void* data) {
  auto* h = static_cast<HandOff*>(data);
  // Read from inside the thread, so it shows the name the system really holds. "tq-selfcheck"
  // takes 12 characters and an ending zero, which fits the 16 bytes.
  pthread_getname_np(pthread_self(), h->threadName, sizeof h->threadName);
  // On a time-out received stays 0, yet done is signalled all the same, so the starter gets a
  // failed check and not a wait of its own that runs out.
  if (h->go.wait(kWaitMs) == 0) h->received = 42;
  h->done.signal();
}

}  // namespace

void threadsAndEvents() {
  section("threads");
  // Declared before the thread object and therefore destroyed after it. The thread works on this
  // stack object, so it has to be finished before the function returns.
  HandOff h;
  TSafeThread thread(1);
  bool started = thread.start(handOffBody, &h, kThreadPriorityNormal, "tq-selfcheck", nullptr);
  check(started, "a named thread started");
  if (!started) return;
  h.go.signal();
  bool answered = h.done.wait(kWaitMs) == 0;
  check(answered && h.received == 42, "an event handed work to the thread and one came back");
  std::printf("  the system knows the thread as \"%s\"\n", h.threadName);
  check(std::strcmp(h.threadName, "tq-selfcheck") == 0, "the thread carries its name");
  check(thread.requestStopAndWait(kWaitMs), "the thread finished when asked to stop");
}

void clocksAndTimeZone() {
  section("time");
  // The base is set before the first reading, and both readings are taken against it.
  initTimerBase();
  int32_t before = getTimerMilliseconds();
  sleepMilliseconds(20);
  int32_t slept = getTimerMilliseconds() - before;
  std::printf("  a 20 ms sleep measured %d ms on the millisecond clock\n", slept);
  // Both readings are rounded to the millisecond, so one may be lost.
  check(slept >= 19, "the millisecond clock moved by at least the sleep");
  double now = currentTimeMillisecondsUtc();
  // 1.5e12 ms after 1970 falls in July 2017, so a clock left near the epoch, or one counting in
  // seconds, fails.
  check(now > 1.5e12, "the wall clock reads a date after 2017");

  TimeZoneProvider provider;
  NamedTimeZone* zone = provider.open("Europe/Berlin");
  check(zone != nullptr, "the zone \"Europe/Berlin\" loaded from the zoneinfo database");
  if (!zone) return;
  const double winter = 1705320000000.0;  // 2024-01-15 12:00 UTC
  const double summer = 1721044800000.0;  // 2024-07-15 12:00 UTC
  // Takes UTC milliseconds and gives milliseconds east of UTC: 3600000 / 60000 prints as +60
  // minutes and 7200000 as +120. One date on each side of the daylight-saving change shows that
  // the zone's rules are applied, not one fixed offset.
  int32_t w = zone->offset(winter), s = zone->offset(summer);
  std::printf("  offsets: January %+d min, July %+d min\n", w / 60000, s / 60000);
  check(w == 3600000 && s == 7200000, "one hour east in winter, two in summer");
  check(provider.open("../../etc/passwd") == nullptr, "a name leaving the database is refused");
  zone->release();
}

void loopbackEcho() {
  section("network (loopback only)");
  ListeningSocket listener;
  AddressInfoList info;
  const addrinfo* any =
      info.lookup("127.0.0.1", 0, AI_NUMERICHOST, AF_INET, SOCK_STREAM, IPPROTO_TCP);
  bool listening = listener.bind(any) && listener.listen(4);
  // Bound to port 0, so the real number exists only after the bind and has to be asked for before
  // the client can connect.
  int port = listener.localPort();
  std::printf("  listening on 127.0.0.1:%d (picked by the system)\n", port);
  check(listening && port > 0, "a listener bound to an ephemeral loopback port");
  if (!listening) {
    listener.close();
    return;
  }
  PlatformStreamSocket client, server;
  // One thread can play both sides because the system completes the handshake and queues the
  // connection, with a backlog of 4, before accept() is called.
  bool connected = client.connectToHost("127.0.0.1", port, false);
  check(connected, "a client connected to it");
  pollfd pending{listener.descriptor(), POLLIN, 0};
  // Polling first bounds the wait, since accept() on an empty queue could block. If nothing
  // arrives, server stays closed and the checks below fail without hanging.
  if (connected && ::poll(&pending, 1, kWaitMs) == 1) server.adopt(listener.accept());
  check(server.isOpen(), "the listener accepted the connection");

  // Each side waits for its data with a bounded wait, never a blocking read.
  auto readWithin = [](PlatformStreamSocket& socket, char* buffer, size_t size) -> long {
    SocketEntry entry;
    entry.attach(&socket);
    SocketSelectSet set;
    set.add(&entry);
    bool error = false;
    // Gives -1 when the wait runs out, which both callers treat as a failed echo. The entry is
    // taken out of the set again before the two locals go away.
    long n = set.wait(kWaitMs, error) != 0 ? socket.receive(buffer, size) : -1;
    set.remove(&entry);
    return n;
  };
  const char message[] = "echo 1234";
  char atServer[32] = {}, atClient[32] = {};
  bool echoed = false;
  // sizeof counts the ending zero, so 10 bytes travel for the 9 characters and strcmp can be used
  // on what comes back. The server returns just the n bytes it received.
  if (server.isOpen() && client.send(message, sizeof message) == long(sizeof message)) {
    long n = readWithin(server, atServer, sizeof atServer);
    if (n > 0 && server.send(atServer, size_t(n)) == n)
      echoed = readWithin(client, atClient, sizeof atClient) == long(sizeof message);
  }
  check(echoed && std::strcmp(atClient, message) == 0,
        "bytes sent by the client came back from the server unchanged");
  client.close();
  server.close();
  listener.close();
}

void digestAndRandom() {
  section("crypto");
  const DigestAlgorithm* sha256 = findDigestAlgorithm("SHA-256");
  uint8_t digest[32] = {};
  // The null test comes first because the lookup gives null for a name it does not know, as the
  // lower-case check below shows.
  bool computed = sha256 && computeDigest(*sha256, "abc", 3, digest);
  static const uint8_t kExpected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                        0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                        0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c,
                                        0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  check(computed && std::memcmp(digest, kExpected, 32) == 0,
        "SHA-256 of \"abc\" is the published test vector");
  check(findDigestAlgorithm("sha-256") == nullptr, "algorithm names match case-sensitively");

  SecureRandomSource* source = createSecureRandomSource();
  // Both buffers start as zeros, so a source that reports success without writing anything leaves
  // them equal and fails the check.
  uint8_t first[32] = {}, second[32] = {};
  bool filled = source->fill(first, sizeof first) == SecureRandomSource::kOk &&
                source->fill(second, sizeof second) == SecureRandomSource::kOk;
  source->release();
  // Two equal 256-bit draws would mean the source is broken, not unlucky.
  check(filled && std::memcmp(first, second, sizeof first) != 0,
        "two draws of 32 secure random bytes differ");
}

void textAndFiles() {
  section("text and files");
  // Latin letters, two CJK characters and one character beyond the BMP.
  const char* text =
      "Gr\xC3\xBC\xC3\x9F"
      "e, \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80";
  // The literal above is split before the "e" because a hex escape swallows every hex digit after
  // it, and \x9Fe would be read as one escape.
  char16_t* units = newUtf16FromUtf8(text);
  size_t count = units ? utf16Length(units) : 0;
  char* back = units ? newUtf8FromUtf16(units, false) : nullptr;
  std::printf("  %zu UTF-8 bytes -> %zu UTF-16 units -> %zu UTF-8 bytes\n", std::strlen(text),
              count, back ? std::strlen(back) : 0);
  // Ten units come before the last character, at indexes 0 to 9. U+1F600 less 0x10000 is 0xF600;
  // its upper bits give 0xD800 + 0x3D = 0xD83D and its low ten bits 0xDC00 + 0x200 = 0xDE00, so
  // the total is 12. A failed conversion has count 0, which stops the test before units is read.
  check(count == 12 && units[10] == 0xD83D && units[11] == 0xDE00,
        "UTF-8 to UTF-16 gives a surrogate pair for the character beyond the BMP");
  check(back && std::strcmp(back, text) == 0, "UTF-16 back to UTF-8 gives the same bytes");
  // The buffers from both converters belong to the caller and go back through nativeFree, not
  // delete.
  nativeFree(units);
  nativeFree(back);

  PlatformFileSystem files;
  PathString directory, path;
  bool created = files.getPlayerDataDirectory(directory) && files.createTempFileIn(directory, path);
  check(created, "a temporary file was created in the user's private temporary folder");
  if (!created) return;
  struct stat info {};
  // The mask keeps only the permission bits, as st_mode also carries the file type.
  check(::stat(path.utf8(), &info) == 0 && (info.st_mode & 0777) == 0600,
        "only its owner may read or write it");
  const char payload[] = "self-check payload";
  char readBack[sizeof payload] = {};
  // Stays 0 if the file cannot be opened, so the size test below fails in that case too.
  size_t got = 0;
  if (PlatformFile* file = files.openFile(path, kOpenRead | kOpenWrite)) {
    int64_t position = -1;
    // The write leaves the position at the end, so without the seek the read would start behind
    // the payload. Any failing step sets got back to 0, whatever a partial read had stored in it.
    if (!file->write(payload, sizeof payload) ||
        !file->seek(0, PlatformFile::kFromStart, &position) ||
        !file->read(readBack, sizeof readBack, &got))
      got = 0;
    // The opened file object is the caller's to delete, and it goes before the file is removed by
    // path.
    delete file;
  }
  check(got == sizeof payload && std::memcmp(readBack, payload, got) == 0,
        "bytes written to it read back the same");
  // Reached even when the checks on mode or content failed, so the temporary file is not left
  // behind by them.
  check(files.deleteFile(path) && !files.exists(path), "the file was removed");
}

}  // namespace tq::selfcheck
