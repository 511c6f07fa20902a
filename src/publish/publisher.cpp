#include "publish/publisher.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <iterator>
#include <mutex>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "chunking/cdc.h"
#include "chunking/file_cut.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "formats/encode.h"
#include "formats/path_rules.h"
#include "formats/store_channels.h"
#include "formats/store_extension.h"
#include "formats/store_layout.h"
#include "formats/utc_time.h"
#include "formats/windows_names.h"
#include "platform/disk_errors.h"
#include "platform/file_io.h"
#include "platform/mapped_file.h"
#include "platform/path_files.h"
#include "platform/task_group.h"
#include "platform/unique_fd.h"
#include "platform/utf8_path.h"
#include "publish/build_layout.h"
#include "publish/channel_folders.h"
#include "publish/extension_writer.h"
#include "publish/history_path.h"
#include "publish/object_store.h"
#include "publish/publish_error.h"
#include "publish/same_game.h"
#include "publish/store_files.h"
#include "publish/store_history.h"
#include "publish/store_lock.h"
#include "publish/store_room.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// A small file is read whole into `buffer` (kept from file to file) and stored as one
// object. The file's path is the caller's to fill in.
ManifestFile publishWhole(const SourceFile& source, const fs::path& path, ObjectStore& store,
                          std::vector<std::uint8_t>& buffer) {
  std::error_code error;
  const UniqueFd opened = openForReading(path, error);
  if (!opened) throw std::system_error(error, "cannot open " + utf8Of(path));
  // One byte past the listed size tells a file that grew since it was listed.
  std::size_t size = 0;
  buffer.resize(static_cast<std::size_t>(source.size) + 1);
  while (const std::size_t got =
             readSome(opened.get(), {reinterpret_cast<char*>(buffer.data()) + size, buffer.size() - size}, path)) {
    size += got;
    if (size == buffer.size()) buffer.resize(2 * buffer.size());
  }
  const std::span<const std::uint8_t> bytes(buffer.data(), size);
  ManifestFile file{{}, static_cast<std::int64_t>(size), CDC::sha256(bytes), std::nullopt, std::nullopt};
  store.put(file.h, bytes);
  return file;
}

// A large file is read through bounded windows, cut, and stored as its chunks only,
// two threads hashing them (and compressing them for the extension); memory stays small
// whatever its size. The file's path is the caller's to fill in.
// File `index` of the build, for the extension.
ManifestFile publishChunked(const fs::path& path, std::size_t index, ObjectStore& store, ExtensionWriter* extension) {
  std::error_code error;
  const UniqueFd opened = openForReading(path, error);
  if (!opened) throw std::system_error(error, "cannot open " + utf8Of(path));
  Sha256 whole;
  std::int64_t size = 0;
  const std::vector<CutChunk> chunks = cutFile(
      opened.get(), path,
      [&](const CutChunk& chunk, std::span<const std::uint8_t> bytes) {
        if (extension) extension->chunk(index, chunk.span.offset, Digest(chunk.digest), bytes);
        store.put(Digest(chunk.digest), bytes);
      },
      [&](std::span<const std::uint8_t> bytes) {
        whole.update(bytes);
        size += static_cast<std::int64_t>(bytes.size());
      });
  if (extension) extension->fileCut(index);
  ManifestFile file{{}, size, Digest(whole.finish()), std::nullopt, std::vector<Chunk>{}};
  for (const CutChunk& chunk : chunks) file.c->push_back({Digest(chunk.digest), chunk.span.length});
  return file;
}

// When a signature made now for `validFor` stops counting, to the second.
std::int64_t expiryOf(std::optional<std::chrono::system_clock::time_point> now, std::chrono::seconds validFor) {
  const auto from = now.value_or(std::chrono::system_clock::now());
  return secondsOf(from) + validFor.count();
}

// The manifest's own fields, before any file: the application folder names the build.
Manifest manifestHead(const PublishRequest& request, const fs::path& appFolder) {
  Manifest manifest;
  manifest.version = request.version;
  manifest.build = request.build;
  manifest.protocolVersion = request.protocol;
  manifest.app = utf8Of(appFolder.filename());
  manifest.min_launcher = request.minLauncher;
  if (manifest.app.empty() || !isPlainName(manifest.app)) {
    throw PublishError("the application folder needs a plain name: " + utf8Of(request.appDir));
  }
  if (const auto fault = windowsNameFault(manifest.app)) {
    throw PublishError(
        "Windows cannot hold the application folder's name, so players there could not install this "
        "build: " +
        manifest.app + " " + *fault);
  }
  manifest.rollback = request.allowRollback ? std::optional<bool>(true) : std::nullopt;
  if (request.validFor) manifest.expires = expiryOf(request.now, *request.validFor);
  if (request.channel != defaultChannel) manifest.channel = request.channel;
  return manifest;
}

// The private key's text, once it is known to sign.
std::string signingKeyIn(const fs::path& keyFile) {
  try {
    std::string key = readFile(keyFile);
    Ed25519::sign(key, {});
    return key;
  } catch (const std::exception& error) {
    throw PublishError("cannot sign with " + keyFile.string() + ": " + error.what());
  }
}

// How many threads publish small files: each one's waits on the disk (a cold read, a
// new object's name) overlap the others' work. Compressing them for the extension costs
// more than reading them: then every core takes part, up to twice as many.
int smallFileThreads(bool compressing) {
  constexpr int reading = 4;
  if (!compressing) return reading;
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), reading, 2 * reading);
}
// How many large files are cut at once: one, or a few while their chunks are compressed
// too, which takes longer than reading and hashing them on a file's two threads.
constexpr int largeFilesCompressed = 3;

// Every file of the build into the store, the manifest's files in the build's order,
// with progress after each, one call at a time. Small files, the many, are spread over a
// few threads; large files go one (or a few) at a time beside them, each cut on threads
// of its own.
// The first failure stops every thread and is what the publish throws. Each source's path
// moves into its file.
void publishFiles(const fs::path& appFolder, std::vector<SourceFile>& sources, ObjectStore& store,
                  ExtensionWriter* extension, PublishSummary& summary, const PublishProgress& progress) {
  std::mutex counting;  // guards counts and the progress calls
  PublishCounts counts;
  counts.files = std::ssize(sources);
  for (const SourceFile& source : sources) counts.bytes += source.size;
  std::vector<ManifestFile> files(sources.size());
  const auto published = [&](std::size_t index, ManifestFile file, const std::stop_token& stop) {
    file.x = sources[index].executable ? std::optional<bool>(true) : std::nullopt;
    const std::lock_guard lock(counting);
    ++counts.filesDone;
    counts.bytesDone += file.s;
    counts.newObjects = store.newObjects();
    files[index] = std::move(file);
    if (progress && !stop.stop_requested()) progress(counts);
  };
  std::atomic<std::size_t> nextSmall = 0;
  TaskGroup group;  // after all its tasks use
  // Each thread takes the next small file, its buffer kept from file to file.
  const int smallThreads = smallFileThreads(extension && extension->compresses());
  const std::size_t small = group.addLane(smallThreads);
  for (int thread = 0; thread < smallThreads; ++thread) {
    group.add(small, [&](std::stop_token stop) {
      std::vector<std::uint8_t> buffer;
      for (std::size_t index; !stop.stop_requested() && (index = nextSmall++) < sources.size();) {
        const SourceFile& source = sources[index];
        if (source.size >= CDC::chunkFilesFrom) continue;
        ManifestFile file = publishWhole(source, appFolder / pathFromUtf8(source.p), store, buffer);
        if (extension)
          extension->wholeFile(index, source.size, file.h, {buffer.data(), static_cast<std::size_t>(file.s)});
        published(index, std::move(file), stop);
      }
    });
  }
  group.close(small);
  const std::size_t large = group.addLane(extension && extension->compresses() ? largeFilesCompressed : 1);
  for (std::size_t index = 0; index < sources.size(); ++index) {
    if (sources[index].size < CDC::chunkFilesFrom) continue;
    group.add(large, [&, index](std::stop_token stop) {
      published(index, publishChunked(appFolder / pathFromUtf8(sources[index].p), index, store, extension), stop);
    });
  }
  group.close(large);
  group.wait();
  for (std::size_t index = 0; index < files.size(); ++index) {
    files[index].p = std::move(sources[index].p);
    summary.bytes += files[index].s;
  }
  summary.manifest.files = std::move(files);
  summary.files = std::ssize(summary.manifest.files);
}

// The builds a publish makes patches against: the newest of its channel's history and,
// into another channel, the newest of the default channel's, so that a player joining
// or leaving the channel fetches what differs. How many of them are the default's.
std::vector<Manifest> earlierBuilds(const PublishRequest& request, std::size_t& ofDefault) {
  try {
    const std::int64_t count = request.extension.patchesFrom;
    std::vector<Manifest> earlier = readEarlierBuilds(request.storeDir, request.build, count, request.channel);
    if (request.channel == defaultChannel) return earlier;
    std::vector<Manifest> defaults = readEarlierBuilds(request.storeDir, std::nullopt, count);
    ofDefault = defaults.size();
    earlier.insert(earlier.end(), std::make_move_iterator(defaults.begin()), std::make_move_iterator(defaults.end()));
    return earlier;
  } catch (const PublishError& error) {
    throw PublishError(std::string(error.what()) + " (patches are made against it; --no-patches leaves it alone)");
  }
}

// The history entry and its signature, the manifest's signature and, last, the
// channel's manifest itself.
void writeManifest(const fs::path& storeDir, std::string_view channel, const Manifest& manifest,
                   const StoreExtension* extension, const std::optional<std::string>& signingKey,
                   PublishSummary& summary) {
  const std::string text = encodeManifest(manifest, extension);
  const fs::path history = historyPath(storeDir, manifest.build, channel);
  std::vector<StoreText> texts{{history, text}};
  // A player may ask for this build by its number later: its entry is signed too.
  addSignatureOf(texts, history, text, signingKey);
  // The signature goes first: between the two writes a launcher refuses the old
  // manifest rather than taking a manifest whose signature is missing.
  const fs::path current = storeDir / channelManifest(channel);
  addSignatureOf(texts, current, text, signingKey);
  texts.push_back({current, text});
  summary.manifestChanged = writeTexts(storeDir, texts);
}

// Makes the folders of `folder` that are missing, each readable by its owner alone: they
// are to hold a private key. A root ("/", "C:\\", a share) is where they start, not a
// folder to make.
void makePrivateFolders(const fs::path& folder) {
  fs::path made = folder.root_path();
  for (const fs::path& part : folder.relative_path()) {
    made /= part;
    std::error_code error;
    if (fs::is_directory(made, error) || !fs::create_directory(made, error)) {
      if (error) throw PublishError("cannot make the folder " + utf8Of(made) + ": " + error.message());
      continue;
    }
    fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) throw PublishError("cannot set the permissions of " + utf8Of(made) + ": " + error.message());
  }
}

}  // namespace

PublishSummary publish(const PublishRequest& request, const PublishProgress& progress) {
  const fs::path app = fs::absolute(request.appDir).lexically_normal();
  const fs::path appFolder = app.has_filename() ? app : app.parent_path();
  PublishSummary summary;
  summary.manifest = manifestHead(request, appFolder);
  // A key that cannot sign stops the publish before anything is written.
  const std::optional<std::string> signingKey = request.signKey ? std::optional(signingKeyIn(*request.signKey))
                                                                : std::nullopt;

  if (const auto fault = channelNameFault(request.channel)) {
    throw PublishError("\"" + request.channel + "\" is not a channel name: it " + *fault);
  }
  std::vector<SourceFile> sources = listBuild(appFolder);
  const StoreLock lock(request.storeDir);
  // A store whose channels cannot all be told is left as it is.
  channelsOf(request.storeDir);
  checkSameGame(request.storeDir, summary.manifest.app, request.replaceApp, request.channel);
  const ExtensionSettings& settings = request.extension;
  std::vector<Manifest> earlier;
  std::size_t ofDefault = 0;
  if (settings.patches) earlier = earlierBuilds(request, ofDefault);
  std::optional<StoreExtension> extension;
  {
    ObjectStore store(request.storeDir / storeObjects);
    std::optional<ExtensionWriter> writer;
    if (settings.compress || settings.packs || !earlier.empty()) {
      writer.emplace(settings, sources, std::move(earlier), store);
    }
    publishFiles(appFolder, sources, store, writer ? &*writer : nullptr, summary, progress);
    // The sources and the store's lists of objects are each about as large as the
    // manifest: they go before the manifest's text is made.
    std::vector<SourceFile>().swap(sources);
    ExtensionSummary made;
    if (writer) extension = writer->finish(made);
    const auto defaults = made.patchedAgainst.end() -
                          static_cast<std::ptrdiff_t>(std::min(ofDefault, made.patchedAgainst.size()));
    made.patchedAgainstDefault.assign(defaults, made.patchedAgainst.end());
    made.patchedAgainst.erase(defaults, made.patchedAgainst.end());
    if (extension) summary.extension = std::move(made);
    if (request.launcherArchive) {
      const MappedFile archive(*request.launcherArchive);
      summary.manifest.launcher = LauncherInfo{request.launcherVersion, CDC::sha256(archive.bytes()),
                                               static_cast<std::int64_t>(archive.bytes().size())};
      store.put(summary.manifest.launcher->h, archive.bytes());
    }
    // Every object, the extension's too, is in place and durable before a manifest names it.
    store.commit();
    summary.newObjects = store.newObjects();
    summary.newBytes = store.newBytes();
  }
  writeManifest(request.storeDir, request.channel, summary.manifest, extension ? &*extension : nullptr, signingKey,
                summary);
  keepChannelIndex(request.storeDir, signingKey);
  return summary;
}

std::vector<Manifest> resign(const ResignRequest& request) {
  const std::string signingKey = signingKeyIn(request.signKey);
  if (request.channel) {
    if (const auto fault = channelNameFault(*request.channel)) {
      throw PublishError("\"" + *request.channel + "\" is not a channel name: it " + *fault);
    }
  }
  const std::string asked = request.channel.value_or(std::string(defaultChannel));
  if (!fs::is_regular_file(request.store / channelManifest(asked))) {
    throw PublishError("nothing published in " + request.store.string() + " (no " + channelManifest(asked) + ")");
  }
  const StoreLock lock(request.store);
  std::vector<std::string> channels{asked};
  if (!request.channel) {
    const ChannelIndex others = channelIndexOf(request.store);
    channels.insert(channels.end(), others.channels.begin(), others.channels.end());
  }
  // Every manifest is read, and its extension known, before any is written.
  std::vector<StoredManifest> current;
  for (const std::string& channel : channels) {
    current.push_back(readCurrentManifest(request.store, channel));
    if (!current.back().extension.ignored.empty()) {
      throw PublishError("cannot keep the extension of " + current.back().path.string() + ": " +
                         current.back().extension.ignored);
    }
  }
  std::vector<Manifest> renewed;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    PublishSummary summary;
    summary.manifest = std::move(current[i].manifest);
    summary.manifest.expires = expiryOf(request.now, request.validFor);
    const std::optional<StoreExtension>& extension = current[i].extension.extension;
    writeManifest(request.store, channels[i], summary.manifest, extension ? &*extension : nullptr, signingKey, summary);
    renewed.push_back(std::move(summary.manifest));
  }
  keepChannelIndex(request.store, signingKey);
  return renewed;
}

std::string generateSigningKey(const fs::path& keyFile) {
  const Ed25519::KeyPair pair = Ed25519::generate();
  const std::string publicText = encodeBase64(pair.publicKey);
  const fs::path publicFile = pathFromUtf8(utf8Of(keyFile) + ".pub");
  const auto create = [](const fs::path& path, const std::string& text, unsigned mode) {
    std::error_code error;
    const UniqueFd file = createNewFile(path, mode, error);
    if (!file) {
      throw PublishError("cannot create " + utf8Of(path) + ": " + error.message() +
                         (error == std::errc::file_exists ? " (keygen never replaces a key)" : ""));
    }
    // The mode is exact, whatever the umask.
    setPermissions(file.get(), mode, error);
    if (error) throw PublishError("cannot set the permissions of " + utf8Of(path));
    writeAll(file.get(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, path);
    syncOpen(file.get(), error);
    if (error) throw PublishError("cannot write " + utf8Of(path));
  };
  if (fs::exists(publicFile)) throw PublishError(utf8Of(publicFile) + " exists (keygen never replaces a key)");
  makePrivateFolders(keyFile.parent_path());
  create(keyFile, pair.privateKeyPem, 0600);
  create(publicFile, publicText + "\n", 0644);
  return publicText;
}

}  // namespace quill
