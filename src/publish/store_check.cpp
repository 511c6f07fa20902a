/*
 * Checks a store folder as it lies on disk and gathers what is wrong as lines of text, so that one
 * fault does not hide the next. checkStore drives a Checker through the manifests of each channel,
 * then, when a key is given, the signatures, then the objects. That order matters: reading the
 * manifests fills the lists the later steps work from, namely the files to verify, the objects
 * that must exist with their sizes, and what the extension check has seen. Problems about objects
 * are kept apart until the end, then sorted and put after the others. A path that is not a folder
 * ends in a PublishError instead of a report, and readPublicKey loads the key from its file.
 */
#include "publish/store_check.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "chunking/file_digest.h"
#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "formats/decode.h"
#include "formats/path_rules.h"
#include "formats/records.h"
#include "formats/store_channels.h"
#include "formats/store_extension.h"
#include "formats/store_layout.h"
#include "formats/utc_time.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/path_files.h"
#include "platform/unique_fd.h"
#include "publish/extension_check.h"
#include "publish/publish_error.h"
#include "publish/store_files.h"
#include "publish/store_history.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// An object the manifests name: its size and the first manifest that names it.
struct Named {
  // The first manifest's figure stays; a later manifest that gives another size is reported but
  // does not replace it.
  std::int64_t size = 0;
  std::string by;
};

// Serves one check: result() moves the report out, so nothing may be asked of the object
// afterwards.
class Checker {
 public:
  Checker(const fs::path& store, std::chrono::system_clock::time_point now) : store_(store), now_(now) {}

  // The default channel's manifests, then each other channel's, then the index.
  void readManifests() {
    // Read first, so an object that several channels share is shown as named by the default
    // channel's manifest.
    readChannel(std::string(defaultChannel));
    for (const std::string& channel : channelFolders()) readChannel(channel);
    // Has to follow every channel, because the index is compared with withManifest_, which the
    // reads above fill.
    checkIndex();
  }

  // A file in signed_ whose signature cannot be read or does not verify is a problem. History
  // entries without a signature file are only counted while reading, and give one note for each
  // history folder: three unsigned entries make one line, not three.
  void checkSignatures(const std::vector<std::uint8_t>& publicKey) {
    for (const std::string& name : signed_) checkSignature(publicKey, name);
    for (const auto& [folder, count] : unsignedHistory_) {
      check_.notes.push_back(folder + ": " + std::to_string(count) + " history " +
                             (count == 1 ? "entry is" : "entries are") +
                             " not signed: launchers with keys cannot install them on request (--build)");
    }
  }

  // Lists the folder completely before hashing anything, so progress has its totals from the first
  // call on. Objects that no manifest names are hashed too.
  void readObjects(const std::function<void(const StoreCheckCounts&)>& progress) {
    const fs::path folder = store_ / storeObjects;
    std::map<std::string, std::int64_t> found;  // digest names and their sizes, in order
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      // Names with a dot are a cut-short publish's temporaries; others are no objects.
      if (!isDigestText(name)) continue;
      std::error_code sizeError;
      // is_regular_file follows links, hence the separate symlink test. Whatever is not a plain
      // file counts as 0 bytes but still enters `found`, so it is left to readObject and not
      // reported as missing.
      const auto size = entry.is_regular_file(sizeError) && !entry.is_symlink(sizeError) ? entry.file_size(sizeError)
                                                                                         : 0;
      found.emplace(name, static_cast<std::int64_t>(size));
    }
    // A folder that does not exist adds no line of its own: `found` is then empty, and each named
    // object is reported as missing below.
    if (error && error != std::errc::no_such_file_or_directory) {
      problem(std::string(storeObjects) + ": cannot be read: " + error.message());
    }
    StoreCheckCounts counts;
    counts.objects = std::ssize(found);
    for (const auto& [name, size] : found) counts.bytes += size;
    std::unordered_set<std::string> intact;
    for (const auto& [name, size] : found) {
      if (readObject(folder, name)) intact.insert(name);
      ++counts.objectsDone;
      counts.bytesDone += size;
      if (progress) progress(counts);
    }
    for (const auto& [digest, named] : named_) {
      if (!found.contains(digest)) {
        problem(std::string(storeObjects) + "/" + digest + ": missing (named by " + named.by + ")");
      }
    }
    // The first test holds for objects that readObject found whole. The second holds for a digest
    // that is neither in the folder nor named by a manifest, so an object already reported as
    // missing above does not count there. Both refer to locals of this function and are valid only
    // during it.
    const ExtensionCheck::Objects objects{
        [&](const std::string& name) { return intact.contains(name); },
        [&](const std::string& name) { return !found.contains(name) && !named_.contains(name); }};
    ExtensionCheck::Findings findings = extension_.findings(folder, objects);
    // Joins the object problems instead of check_.problems, so that result() sorts these lines in
    // among them.
    for (std::string& line : findings.problems) objectProblems_.push_back(std::move(line));
    check_.notes.insert(check_.notes.end(), findings.notes.begin(), findings.notes.end());
    check_.objects = counts.objects;
  }

  // Sorting the text brings lines about the same digest together, since they begin with the
  // object's path. Callable only on an rvalue, because it empties check_.
  StoreCheck result() && {
    std::stable_sort(objectProblems_.begin(), objectProblems_.end());
    check_.problems.insert(check_.problems.end(), objectProblems_.begin(), objectProblems_.end());
    return std::move(check_);
  }

 private:
  void problem(std::string line) { check_.problems.push_back(std::move(line)); }

  std::optional<Manifest> decoded(const std::string& shown, const std::string& text) {
    // Counted before decoding, so a manifest that does not decode still counts, while a file that
    // could not be read never gets here.
    ++check_.manifests;
    try {
      return decodeManifest(text);
    } catch (const std::exception& error) {
      problem(shown + ": " + error.what());
      return std::nullopt;
    }
  }

  // The folders of "channels/" that are channels; the others are problems.
  std::vector<std::string> channelFolders() {
    std::vector<std::string> channels;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(store_ / storeChannelFolders, error)) {
      const std::string name = entry.path().filename().string();
      const std::string shown = std::string(storeChannelFolders) + "/" + name;
      const auto fault = channelNameFault(name);
      if (fault || name == defaultChannel) {
        problem(shown + ": is not a channel: its name " +
                fault.value_or("is the default channel's, which lies at the store's root"));
      } else if (!entry.is_directory() || entry.is_symlink()) {
        // is_directory is also true for a link to a folder, so links are turned away by their own
        // test.
        problem(shown + ": is not a channel: not a folder");
      } else {
        channels.push_back(name);
      }
    }
    // A store without this folder simply has no channel besides the default one.
    if (error && error != std::errc::no_such_file_or_directory) {
      problem(std::string(storeChannelFolders) + ": cannot be read: " + error.message());
    }
    // Directory order is unspecified; sorting keeps the report, and which manifest counts as the
    // first to name an object, the same from run to run.
    std::sort(channels.begin(), channels.end());
    return channels;
  }

  // A channel's current manifest and its history.
  void readChannel(const std::string& channel) {
    const std::string shown = channelManifest(channel);
    // Stays empty when the file cannot be read, which keeps that case apart from text that was
    // read but does not decode. In either case the channel's history is still read below.
    std::optional<std::string> text;
    try {
      text = readFile(store_ / shown);
    } catch (const std::system_error& error) {
      problem(shown + ": cannot be read: " + error.code().message());
    }
    const std::optional<Manifest> current = text ? decoded(shown, *text) : std::nullopt;
    if (current) {
      noteObjectsOf(*current, *text, shown);
      checkExpiry(*current, shown);
      checkChannelOf(*current, channel, shown);
      withManifest_.push_back(channel);
    }
    // Depends on the text and not on decoding: a signature covers the file's bytes, so it can be
    // checked even for a manifest that does not decode.
    if (text) signed_.push_back(shown);
    const std::string builds = channelFolder(channel) + std::string(storeBuilds);
    std::error_code error;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(store_ / builds, error)) entries.push_back(entry.path());
    if (error && error != std::errc::no_such_file_or_directory)
      problem(builds + ": cannot be read: " + error.message());
    // Ordered as text, not by build number: 10.json comes before 9.json.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries) readHistoryEntry(path, channel, builds);
  }

  void readHistoryEntry(const fs::path& path, const std::string& channel, const std::string& builds) {
    const std::string shown = builds + "/" + path.filename().string();
    const std::string name = path.filename().string();
    // Passes over the signatures, which lie beside the entries and end in .sig.
    if (!name.ends_with(".json")) return;
    std::string text;
    try {
      text = readFile(path);
    } catch (const std::system_error& error) {
      problem(shown + ": cannot be read: " + error.code().message());
      return;
    }
    const auto manifest = decoded(shown, text);
    if (!manifest) return;
    // The file name must be exactly the build number: build 12 in 13.json, or in 012.json, is a
    // problem. The remaining checks still run on such an entry.
    if (std::to_string(manifest->build) + ".json" != name) {
      problem(shown + ": holds build " + std::to_string(manifest->build));
    }
    checkChannelOf(*manifest, channel, shown);
    noteObjectsOf(*manifest, text, shown);
    std::error_code error;
    // Only the signature's presence is looked at here; checkSignature judges its content if a key
    // is given. An error while looking counts as no signature.
    if (fs::exists(signatureFileOf(path), error)) {
      signed_.push_back(shown);
    } else {
      ++unsignedHistory_[builds];
    }
  }

  // A launcher refuses a manifest that names another channel than the one it asked for.
  void checkChannelOf(const Manifest& manifest, const std::string& channel, const std::string& shown) {
    // A manifest that names no channel belongs to the default one, so such a manifest in another
    // channel's folder is a problem.
    const std::string named = manifest.channel.value_or(std::string(defaultChannel));
    if (named == channel) return;
    problem(shown + ": is the manifest of " + channelShown(named) + ", so launchers of " + channelShown(channel) +
            " refuse it");
  }

  // channels.json lists exactly the channels that have a manifest.
  void checkIndex() {
    const std::string shown(storeChannelIndex);
    std::string text;
    try {
      text = readFile(store_ / storeChannelIndex);
    } catch (const std::system_error& error) {
      if (withManifest_.size() > 1) {
        problem(shown + ": cannot be read (" + error.code().message() +
                "), so launchers list no channel; a publish writes it");
      }
      return;
    }
    ChannelIndex index;
    try {
      index = decodeChannelIndex(text);
    } catch (const std::exception& error) {
      problem(shown + ": " + error.what());
      return;
    }
    // Reached only by an index that decodes; one that does not is reported without a look at its
    // signature.
    signed_.push_back(shown);
    const auto has = [](const std::vector<std::string>& list, const std::string& name) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    for (const std::string& listed : index.channels) {
      if (!has(withManifest_, listed)) problem(shown + ": lists channel " + listed + ", which has no manifest here");
    }
    // The other direction of the comparison. The default channel need not be listed. With
    // manifests for default and beta and an index listing only gamma, there are two problems:
    // gamma has no manifest, and beta is not listed.
    for (const std::string& channel : withManifest_) {
      if (channel != defaultChannel && !has(index.channels, channel)) {
        problem(shown + ": does not list channel " + channel);
      }
    }
  }

  // `name`'s signature ("<name>.sig") is the key's signature of its text, read again: a
  // store's manifests are too large to hold all at once.
  void checkSignature(const std::vector<std::uint8_t>& publicKey, const std::string& name) {
    const std::string signatureName = signatureOf(name);
    std::string line;
    std::string text;
    try {
      line = readFile(store_ / signatureName);
    } catch (const std::system_error& error) {
      problem(signatureName + ": cannot be read: " + error.code().message());
      return;
    }
    try {
      text = readFile(store_ / name);
    } catch (const std::system_error& error) {
      problem(name + ": cannot be read: " + error.code().message());
      return;
    }
    const auto signature = decodeBase64Line(line);
    // The length is checked first, so verify is given only a signature of the right size.
    if (!signature || signature->size() != Ed25519::signatureSize) {
      problem(signatureName + ": is not one base64 Ed25519 signature");
      return;
    }
    const std::span message(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Verified over the file's exact bytes, so even a change of whitespace in a manifest that
    // decodes the same breaks its signature.
    if (!Ed25519::verify(publicKey, *signature, message)) {
      problem(signatureName + ": is not the given key's signature of " + name);
    }
  }

  // The objects `manifest` names, its extension's too when it is sound, each noted with
  // its size and the first manifest naming it; an extension a launcher would ignore is a
  // problem.
  void noteObjectsOf(const Manifest& manifest, const std::string& text, const std::string& by) {
    // The plain objects come first, so where the extension gives one of them another size, the
    // manifest's own figure is the one kept.
    noteObjects(objectsOf(manifest), by);
    const StoreExtensionRead read = readStoreExtension(text);
    // Three outcomes: a reason why the extension is ignored, an extension to check, or neither,
    // which is a plain manifest with nothing more to do.
    if (!read.ignored.empty()) {
      problem(by + ": " + read.ignored);
    } else if (read.extension) {
      if (const auto fault = storeExtensionFault(*read.extension, manifest)) {
        problem(by + ": the store extension breaks its rules: " + *fault);
        // Objects of an extension that breaks its rules are not noted, so the store is not
        // reported as lacking them.
        return;
      }
      noteObjects(objectsOf(*read.extension), by);
      for (const std::string& fault : extension_.note(*read.extension, manifest, by)) problem(by + ": " + fault);
    }
  }

  void noteObjects(const std::unordered_map<std::string, std::int64_t>& objects, const std::string& by) {
    for (const auto& [digest, size] : objects) {
      // emplace leaves an existing entry untouched. If one manifest gives 100 bytes and a later
      // one 120, the line names both and 100 stays, so a file of 120 bytes is reported by
      // readObject as well.
      const auto [at, added] = named_.emplace(digest, Named{size, by});
      if (!added && at->second.size != size) {
        problem(std::string(storeObjects) + "/" + digest + ": " + at->second.by + " gives it " +
                std::to_string(at->second.size) + " bytes and " + by + " " + std::to_string(size));
      }
    }
  }

  void checkExpiry(const Manifest& manifest, const std::string& shown) {
    // Asked only of current manifests, not of history entries. A manifest without an expiry time
    // does not expire.
    if (manifest.expires && hasExpired(*manifest.expires, secondsOf(now_))) {
      problem(shown + ": expired at " + utcTimeText(*manifest.expires) +
              "; launchers with keys refuse it until it is re-signed (quillmoor-publish resign)");
    }
    // Only launchers with keys look at the mark; an unsigned store's is left alone.
    std::error_code error;
    const bool signedStore = fs::exists(store_ / signatureOf(shown), error);
    if (signedStore && manifest.rollback.value_or(false) && !manifest.expires) {
      problem(shown +
              ": is marked as a rollback but carries no expiry time, so launchers with keys do not count the mark");
    }
  }

  // Whether the object is whole: a file of the size manifests give, its digest its name.
  bool readObject(const fs::path& folder, const std::string& name) {
    const std::string shown = std::string(storeObjects) + "/" + name;
    std::error_code openError;
    // Type, size and digest all come from this one open file, so replacing the path meanwhile
    // cannot mix the answers of two files.
    const UniqueFd file = openForReading(folder / name, openError, Waiting::never);
    const std::optional<FileStatus> attributes = file ? statusOfOpen(file.get()) : std::nullopt;
    if (!attributes || !attributes->regular()) {
      objectProblems_.push_back(shown + ": is not a readable file" + (file ? "" : " (" + openError.message() + ")"));
      return false;
    }
    const auto named = named_.find(name);
    // Compared before hashing, which spares reading a file already known to be wrong. An object
    // that no manifest names has no size to compare and is judged by its digest alone.
    if (named != named_.end() && named->second.size != attributes->size) {
      objectProblems_.push_back(shown + ": holds " + std::to_string(attributes->size) + " bytes where " +
                                named->second.by + " gives " + std::to_string(named->second.size));
      return false;
    }
    try {
      const std::string digest = sha256Of(file.get());
      if (digest == name) return true;
      objectProblems_.push_back(shown + ": is damaged (its content's digest is " + digest + ")");
    } catch (const std::system_error& error) {
      objectProblems_.push_back(shown + ": cannot be read: " + error.code().message());
    }
    return false;
  }

  fs::path store_;
  // One moment for the whole check, so all channels' expiry times are measured against the same
  // clock reading.
  std::chrono::system_clock::time_point now_;
  // The files whose signatures a key checks, by their names in the store: every
  // channel's manifest, the history entries that have a signature, the channel index.
  std::vector<std::string> signed_;
  std::map<std::string, std::int64_t> unsignedHistory_;  // by history folder: entries without a signature
  std::vector<std::string> withManifest_;                // the channels whose manifest decodes
  // Keyed by digest. Filled while the manifests are read; readObjects then takes from it both the
  // expected sizes and the objects that must exist.
  std::map<std::string, Named> named_;
  // Is given each sound extension while manifests are read, and asked for its findings once the
  // objects have been hashed.
  ExtensionCheck extension_;
  std::vector<std::string> objectProblems_;
  StoreCheck check_;
};

}  // namespace

// Faults in the store come back in the result rather than as an exception. Without a key no
// signature is checked, and unsigned history entries are not mentioned either.
StoreCheck checkStore(const fs::path& store, const std::optional<std::vector<std::uint8_t>>& publicKey,
                      std::chrono::system_clock::time_point now,
                      const std::function<void(const StoreCheckCounts&)>& progress) {
  std::error_code error;
  if (!fs::is_directory(store, error)) throw PublishError(store.string() + " is not a store folder");
  Checker checker(store, now);
  checker.readManifests();
  if (publicKey) checker.checkSignatures(*publicKey);
  checker.readObjects(progress);
  return std::move(checker).result();
}

// The base class is built before problems_, so the count in the message is taken before the list
// is moved away.
StoreProblems::StoreProblems(std::vector<std::string> problems)
    : PublishError("the store has " + std::to_string(problems.size()) +
                   (problems.size() == 1 ? " problem" : " problems")),
      problems_(std::move(problems)) {}

// Turns a failed read and unsuitable content alike into a PublishError that names the file. The
// result is the decoded key, of exactly Ed25519::publicKeySize bytes, as checkStore takes it.
std::vector<std::uint8_t> readPublicKey(const fs::path& file) {
  std::string text;
  try {
    text = readFile(file);
  } catch (const std::system_error& error) {
    throw PublishError("cannot read " + file.string() + ": " + error.code().message());
  }
  const auto key = decodeBase64Line(text);
  if (!key || key->size() != Ed25519::publicKeySize) {
    throw PublishError(file.string() + " is not an Ed25519 public key (one base64 line, as keygen writes it)");
  }
  return *key;
}

}  // namespace quill
