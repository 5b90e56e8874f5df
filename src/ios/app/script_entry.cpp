/*
 * Takes a launch from raw process arguments to the first invoke: it shapes the argument list,
 * reads and checks the application descriptor, finds the root content in the bundle and chooses
 * what the first invoke carries. The descriptor can be read natively or through script's own file
 * classes; both ways open it beneath the bundle first and both end in parseDescriptorText, so they
 * refuse a bad text for the same reasons. Failures travel as results with ok false and an error
 * text. Script exceptions raised during the read are caught and turned into such a result.
 */
#include "ios/app/script_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "ios/app/app_descriptor.h"
#include "netbase/markup/xml_tag_scanner.h"
#include "platform/files/open_beneath.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"

namespace tq::ios {

std::vector<std::string> entryArguments(const std::vector<std::string>& processArgs,
                                        const std::vector<std::string>& openQueue) {
  std::vector<std::string> out;
  if (!openQueue.empty()) {
    // The first invoke takes what follows "--": the queued files stand
    // there, so they reach script as its arguments.
    if (!processArgs.empty()) out.push_back(processArgs[0]);
    out.push_back("--");
    out.insert(out.end(), openQueue.begin(), openQueue.end());
  } else {
    out = processArgs;
  }
  // Looks at the finished list, after the queue has been put in: {"prog",
  // "-RegisterForSystemEvents", "a"} becomes {"prog", "a"}, while the same text in third place
  // stays.
  if (out.size() >= 2 && out[1] == "-RegisterForSystemEvents") out.erase(out.begin() + 1);
  return out;
}

namespace {

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::strchr(" \t\r\n", s[a])) ++a;
  while (b > a && std::strchr(" \t\r\n", s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Keeps the fields filled so far, the path among them, and changes just the verdict and its
// reason.
DescriptorFile refused(DescriptorFile d, std::string why) {
  d.ok = false;
  d.error = std::move(why);
  return d;
}

}  // namespace

// One pass over the tokens with a stack of open element names. Depth and parent names on that
// stack decide which text belongs to which field, so an <id> inside another element is not taken
// for the application's id.
DescriptorFile parseDescriptorText(std::string text, const std::string& path) {
  DescriptorFile d;
  d.path = path;
  if (text.size() > kDescriptorFileLimit) return refused(std::move(d), "larger than 1 MB");
  if (trimmed(text).empty()) return refused(std::move(d), "empty");
  // The scanner is handed a C string, which would end at the first NUL and hide the rest of the
  // file from these checks.
  if (text.find('\0') != std::string::npos) return refused(std::move(d), "not text (a NUL byte)");
  net::XmlTagScanner scanner;
  if (!scanner.init(text.c_str(), 51, false, false, false)) return refused(std::move(d), "out of memory");
  net::XmlToken token;
  // The scanner works on the buffer of text, so text must stay untouched until the loop is over;
  // it is moved into the result after that.
  std::vector<std::string> open;  // element names from the root
  bool rootSeen = false, rootClosed = false;
  std::string versionNumber, version;
  // Only the first <iPhone> and its first <disableCustomKeyboard> count.
  int iPhones = 0, keyboards = 0;
  std::optional<std::string> keyboardText;
  for (;;) {
    const int r = scanner.next(token, net::defaultXmlEntities());
    if (r == net::kXmlEndOfText) break;
    if (r != net::kXmlTokenRead)
      return refused(std::move(d), "malformed XML at byte " + std::to_string(scanner.position()));
    if (token.type == net::kXmlText || token.type == net::kXmlCdata) {
      const std::string value = trimmed(token.text);
      // Line breaks and indentation between elements arrive as text too and mean nothing here.
      if (value.empty()) continue;
      if (open.empty()) return refused(std::move(d), "text outside the root element");
      const std::string& at = open.back();
      // The stack includes the root, so size 2 means a direct child: <application><id>x gives
      // {"application", "id"}. For single-valued fields a later text replaces an earlier one,
      // while each extensionID is added to the list. The keyboard text is the exception that keeps
      // its first value.
      if (open.size() == 2 && at == "id") d.id = value;
      else if (open.size() == 2 && at == "versionNumber") versionNumber = value;
      else if (open.size() == 2 && at == "version") version = value;
      else if (open.size() == 2 && at == "stacktraces") d.stackTraces = value;
      else if (open.size() == 3 && open[1] == "initialWindow" && at == "title") d.title = value;
      else if (open.size() == 3 && open[1] == "initialWindow" && at == "content") d.content = value;
      else if (open.size() == 3 && open[1] == "extensions" && at == "extensionID") d.extensions.push_back(value);
      else if (open.size() == 3 && open[1] == "encryptedLocalStorage" && at == "fallbackMode") d.elsFallbackMode = value;
      else if (open.size() == 3 && open[1] == "encryptedLocalStorage" && at == "storageMode") d.elsStorageMode = value;
      else if (open.size() == 3 && open[1] == "iPhone" && at == "disableCustomKeyboard" && iPhones == 1 &&
               keyboards == 1 && !keyboardText)
        keyboardText = value;
      continue;
    }
    if (token.type != net::kXmlTag) continue;
    std::string name = token.text;
    if (!name.empty() && name[0] == '/') {
      // A closing tag has to match the innermost open element. For <id>x</b> the top of the stack
      // is "id", so "b" closes nothing.
      if (open.empty() || open.back() != name.substr(1))
        return refused(std::move(d), "malformed XML: </" + name.substr(1) + "> closes nothing open");
      open.pop_back();
      if (open.empty()) rootClosed = true;
      continue;
    }
    // The flag is set both by a closing tag that empties the stack and by a self-closing root, so
    // either way no further element may follow.
    if (rootClosed) return refused(std::move(d), "malformed XML: a second root element");
    if (!rootSeen) {
      rootSeen = true;
      // The root is judged at its first tag, before any of its content is taken.
      if (name != "application") return refused(std::move(d), "the root element is <" + name + ">, not <application>");
      const char* ns = net::attributeText(token, "xmlns");
      d.namespaceUri = ns ? ns : "";
      // Compares the prefix only, so the version that follows it in the namespace may vary.
      if (d.namespaceUri.compare(0, std::strlen(kDescriptorNamespacePrefix), kDescriptorNamespacePrefix) != 0)
        return refused(std::move(d), "not in the application descriptor namespace (" +
                                         (d.namespaceUri.empty() ? std::string("none") : d.namespaceUri) + ")");
    }
    // Counting happens before the element is pushed, so size 1 means the parent is the root. It
    // also comes before the self-closing check: an empty <disableCustomKeyboard/> uses up the
    // first place, and a second one holding "true" finds keyboards at 2 and is ignored.
    if (open.size() == 1 && name == "iPhone") ++iPhones;
    if (open.size() == 2 && open[1] == "iPhone" && iPhones == 1 && name == "disableCustomKeyboard") ++keyboards;
    // No closing tag will come for this element, so pushing it would leave the stack unbalanced.
    if (token.emptyElement) {
      if (open.empty()) rootClosed = true;
      continue;
    }
    open.push_back(std::move(name));
    // With the limit at 64, the 65th open element ends the parse, which bounds the stack however
    // long the text is.
    if (int(open.size()) > kDescriptorDepthLimit)
      return refused(std::move(d), "nested deeper than " + std::to_string(kDescriptorDepthLimit) + " elements");
  }
  if (!rootSeen) return refused(std::move(d), "no root element");
  if (!open.empty()) return refused(std::move(d), "malformed XML: <" + open.back() + "> is not closed");
  // <versionNumber> wins over <version> in whichever order the two appear.
  d.version = !versionNumber.empty() ? versionNumber : version;
  // The match is exact: "TRUE", an empty element and a missing one all leave the flag false.
  d.disableCustomKeyboard = keyboardText && *keyboardText == "true";
  if (d.id.empty()) return refused(std::move(d), "no <id>");
  d.text = std::move(text);
  d.ok = true;
  return d;
}

namespace {

// Opens the descriptor beneath the bundle and sizes it; a refusal leaves
// `fd` at -1 with d's error set.
bool openDescriptor(const std::string& bundle, DescriptorFile& d, int* fd, struct stat* st) {
  *fd = -1;
  const int32_t err = openBeneath(bundle, kDescriptorPath, O_RDONLY, 0, fd);
  if (err != 0) {
    d = refused(std::move(d), err == 3003   ? "no such file"
                              : err == 3001 ? "leaves the bundle"
                              : err == 3006 ? "not a regular file"
                                            : "cannot be read (file error " + std::to_string(err) + ")");
    *fd = -1;
    return false;
  }
  // Asks the open file and not the path, so type and size belong to the very file that will be
  // read.
  if (fstat(*fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(*fd);
    *fd = -1;
    d = refused(std::move(d), "not a regular file");
    return false;
  }
  // Sized before reading: a huge file costs nothing.
  if (st->st_size > off_t(kDescriptorFileLimit)) {
    close(*fd);
    *fd = -1;
    d = refused(std::move(d), "larger than 1 MB");
    return false;
  }
  return true;
}

}  // namespace

DescriptorFile readDescriptorFile(const std::string& bundle) {
  DescriptorFile d;
  d.path = bundle + "/" + kDescriptorPath;
  int fd = -1;
  struct stat st {};
  if (!openDescriptor(bundle, d, &fd, &st)) return d;
  // Sized from the open file, at most the limit. A file that grows afterwards is read just up to
  // this size.
  std::string text(size_t(st.st_size), '\0');
  size_t got = 0;
  // read may deliver less than asked, so it is repeated until the buffer is full or nothing more
  // comes.
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  // Drops the unfilled tail; its zero bytes would otherwise be refused as NULs in a file that
  // shrank meanwhile.
  text.resize(got);
  const std::string path = d.path;
  return parseDescriptorText(std::move(text), path);
}

namespace {

constexpr uint32_t kFileClass = 434;
constexpr uint32_t kFileStreamClass = 514;

Atom scriptText(PlayerScriptCore* core, const std::string& s) {
  return core->newStringUTF8(s.data(), int32_t(s.size()))->toAtom();
}

// Calls the public method `name` of `object` with argv[1..argc] (argv[0]
// is overwritten with the receiver).
Atom callMethod(Toplevel* top, Atom object, const char* name, int32_t argc, Atom* argv) {
  Atom method = top->getPublicProperty(object, name);
  // Slot 0 is the receiver's, so argv needs argc + 1 places: readBytes passes 3 arguments in an
  // array of 4, and close passes none in an array of 1.
  argv[0] = object;
  return static_cast<ScriptObject*>(atomPointer(method))->call(argc, argv);
}

}  // namespace

DescriptorFile readDescriptorThroughScript(PlayerScriptCore* core, Toplevel* top, const std::string& bundle,
                                           ScriptObject** xml) {
  // Cleared before the first possible return, so a caller never sees a stale pointer after an
  // early refusal.
  if (xml) *xml = nullptr;
  DescriptorFile d;
  d.path = bundle + "/" + kDescriptorPath;
  int fd = -1;
  struct stat opened {};
  if (!openDescriptor(bundle, d, &fd, &opened)) return d;
  std::string bytes;
  std::string failure;  // a script error's text
  // Set inside the try and read after it, these tell how far the read came and so which refusal
  // fits.
  bool parsed = false, swapped = false;
  TryFrame frame;
  // Each way out of the block below has to end this frame: the normal path does so as its last
  // step, the catch path after clearing the exception.
  frame.beginTry(core);
  frame.setCatchAction(TryFrame::kCatchAllHost);
  try {
    Atom none[1] = {kNullObjectAtom};
    Atom byteArray = byteArrayClassOf(top)->constructNoArgs()->toAtom();
    Atom stream = core->apiClass(top, kFileStreamClass)->construct(0, none);
    Atom fileArgs[2] = {kNullObjectAtom, scriptText(core, d.path)};
    Atom file = core->apiClass(top, kFileClass)->construct(1, fileArgs);
    Atom openArgs[3] = {kNullObjectAtom, file, scriptText(core, "read")};
    callMethod(top, stream, "open", 2, openArgs);
    Atom size = top->getPublicProperty(file, "size");
    Atom readArgs[4] = {kNullObjectAtom, byteArray, atomFromInt32(0), size};
    callMethod(top, stream, "readBytes", 3, readArgs);
    const ByteArray& read = ByteArrayObject::asByteArray(byteArray)->bytes();
    if (read.length() > 0) bytes.assign(reinterpret_cast<const char*>(read.readableData()), read.length());
    // The path must still name the file opened beneath the bundle: a link
    // put in its place since would have led the read out of it.
    struct stat named {};
    // Device and inode together identify a file. stat follows links, so a link now standing at the
    // path yields its target's numbers and the comparison fails.
    if (stat(d.path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      swapped = true;
    } else {
      // Passes a copy of the bytes, because they are checked again below if a later script call
      // throws.
      d = parseDescriptorText(bytes, d.path);
      // A refused text skips the XML parse but still goes on to the stream's close, and d carries
      // the reason out.
      if (d.ok) {
        Atom textArgs[1] = {kNullObjectAtom};
        Atom text = callMethod(top, byteArray, "toString", 0, textArgs);
        // As the runtime's own code parses it: the public namespace is the
        // default XML namespace.
        CallFrameScope running(core, 0);
        running.link().setDefaultXmlNamespace(top->publicNamespace());
        Atom xmlArgs[2] = {kNullObjectAtom, text};
        Atom made = XMLClass::of(top)->construct(1, xmlArgs);
        // Reached when the XML object has been made. An error thrown later, by close, is therefore
        // reported as a failed read and not as malformed XML.
        parsed = true;
        if (xml && atomIsObject(made)) *xml = static_cast<ScriptObject*>(atomPointer(made));
      }
    }
    Atom closeArgs[1] = {kNullObjectAtom};
    callMethod(top, stream, "close", 0, closeArgs);
    frame.endTry();
  } catch (const ScriptException& x) {
    frame.beginCatch();
    Exception* e = x.exception;
    // The exception's own text is used only for errors script could have caught; the others get a
    // fixed wording.
    failure = e && !(e->flags() & Exception::kNotCatchableByScript) ? utf8Text(core->atomToString(e->value()))
                                                                   : std::string("the read was stopped");
    core->setCurrentException(nullptr);
    frame.endTry();
  }
  // Kept open until after the comparison: while it is open the system cannot give its inode number
  // to another file, so equal numbers mean the same file.
  close(fd);
  // Comes before the failure check, so an error from close cannot hide it. The fresh result
  // carries no values, just the path.
  if (swapped) {
    DescriptorFile r;
    r.path = d.path;
    return refused(std::move(r), "leaves the bundle");
  }
  if (!failure.empty()) {
    // The checks of the bytes come first: their reasons are the ones a
    // native read gives.
    if (!bytes.empty() && !parsed) {
      DescriptorFile checked = parseDescriptorText(bytes, d.path);
      if (!checked.ok) return checked;
      // The text passed the native checks, but script failed to turn it into an XML object, so
      // script's message gives the reason.
      return refused(std::move(checked), "malformed XML (" + failure + ")");
    }
    DescriptorFile r;
    r.path = d.path;
    return refused(std::move(r), "cannot be read (" + failure + ")");
  }
  return d;
}

RootContent resolveRootContent(const std::string& bundle, const std::string& content) {
  RootContent r;
  auto fail = [&](std::string why) {
    r.error = std::move(why);
    return r;
  };
  if (content.empty()) return fail("no initial content");
  // File calls stop at a NUL, so "first.qpv" followed by a NUL and ".txt" would open first.qpv
  // under a different name.
  if (content.find('\0') != std::string::npos) return fail("the initial content's name holds a NUL");
  // Any scheme: content from elsewhere is not run with the application's rights.
  const size_t colon = content.find(':');
  const size_t slash = content.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
    return fail("remote initial content " + content + " is refused: only files in the bundle start");
  if (content[0] == '/') return fail("the initial content " + content + " is an absolute path");
  size_t at = 0;
  while (at <= content.size()) {
    size_t end = content.find('/', at);
    if (end == std::string::npos) end = content.size();
    // Compares whole path segments: "sub/../../outside.qpv" fails at its second segment, but a
    // name such as "a..b" passes.
    if (content.compare(at, end - at, "..") == 0) return fail("the initial content " + content + " leaves the bundle");
    at = end + 1;
  }
  int fd = -1;
  // Opened only to learn whether the file is there and stays beneath the bundle, links included;
  // the descriptor is closed at once.
  const int32_t err = openBeneath(bundle, content, O_RDONLY, 0, &fd);
  if (fd >= 0) close(fd);
  if (err == 3001) return fail("the initial content " + content + " leaves the bundle");
  if (err == 3003) return fail("the initial content " + content + " is missing");
  if (err != 0) return fail("the initial content " + content + " cannot be read (file error " + std::to_string(err) + ")");
  r.ok = true;
  r.file = content;
  r.url = "app:/" + content;
  return r;
}

InvokeArguments invokeTexts(const std::vector<std::string>& texts) {
  return InvokeArguments(texts.begin(), texts.end());
}

InvokeRequest initialInvoke(const CTAppDescriptor& d, int32_t apiVersion) {
  InvokeRequest r;
  // An opened URL comes first, then a notification, then the launch arguments; a launch that has
  // several uses the first that applies.
  if (d.urlToOpen) {
    if (apiVersion < 25) {
      r.reason = "standard";
      r.arguments = {*d.urlToOpen};
    } else {
      r.reason = "openUrl";
      // There are three places whatever came with the URL; a missing source or annotation stays
      // null in its own place and does not shift the others.
      r.arguments = {*d.urlToOpen, d.sourceApp, d.annotation};
    }
    return r;
  }
  // Below 25 a notification is passed over and the launch arguments are used.
  if (d.notificationPayload && apiVersion >= 25) {
    r.reason = "notification";
    r.payload = *d.notificationPayload;
    return r;
  }
  r.reason = "standard";
  bool after = false;
  for (const std::string& a : d.args) {
    if (!after) {
      // The first "--" flips the switch and is not passed on; later ones are ordinary arguments.
      // {"prog", "-x", "--", "text", "--"} gives {"text", "--"}, and a list without "--" gives
      // none.
      after = a == "--";
      continue;
    }
    r.arguments.push_back(a);
  }
  return r;
}

}  // namespace tq::ios
