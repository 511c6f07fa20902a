/*
 * Builds the messages a player reads, choosing Russian or English on each call from the language
 * the object holds. Fixed sentences go through t(), while those with a number, a path or a version
 * are put together by joined() or plain concatenation. Amounts of data pass through mb(), so
 * transfer progress, speed and free space share one unit and one rounding. The methods are const,
 * keep nothing between calls and return a new string, so they can be called in any order.
 */
#include "texts/texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quill {
namespace {

// Puts up to five pieces together in argument order. Pieces not given are empty views and add
// nothing. The result is a copy, so the views need to stay valid only during the call.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {},
                   std::string_view e = {}) {
  std::string text;
  // The full length is reserved first, so the appends below do not have to grow the string piece
  // by piece.
  text.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
  for (const auto part : {a, b, c, d, e}) text += part;
  return text;
}

}  // namespace

// Both arguments of t() have the same type, so swapping them still compiles and shows the wrong
// language: Russian stays first.
std::string Texts::title() const { return t("Квиллмур", "Quillmoor"); }
std::string Texts::subtitle() const { return t("тестовая версия для друзей", "test build for friends"); }
std::string Texts::checking() const { return t("Проверяем обновления…", "Checking for updates…"); }
std::string Texts::downloadingGame() const { return t("Скачиваем игру…", "Downloading the game…"); }

std::string Texts::downloadingUpdate(std::string_view version, std::int64_t build) const {
  // Formatted before the language is chosen because both branches use it. Version 1.4 with build
  // 12 gives "Downloading update 1.4 (build 12)…".
  const std::string number = std::to_string(build);
  return ru() ? joined("Скачиваем обновление ", version, " (сборка ", number, ")…")
              : joined("Downloading update ", version, " (build ", number, ")…");
}

std::string Texts::installing() const { return t("Устанавливаем…", "Installing…"); }
std::string Texts::ready() const { return t("Готово, можно играть", "Ready to play"); }

std::string Texts::offline() const {
  return t("Нет связи с сервером обновлений — играем без обновления",
           "No connection to the update server — playing without updating");
}

// The button is quoted by the label that retry() returns. When that label changes, this text and
// the others that tell the player to press Retry must change too.
std::string Texts::noServer() const {
  return t("Не удалось связаться с сервером обновлений. Проверьте интернет и нажмите «Повторить».",
           "Could not reach the update server. Check the internet and press Retry.");
}

std::string Texts::backToBuild(std::int64_t build) const {
  const std::string number = std::to_string(build);
  return ru() ? joined("Вернуться к сборке ", number) : joined("Back to build ", number);
}

std::string Texts::noPreviousBuild() const {
  return t("Предыдущая сборка здесь не сохранилась — установленная игра осталась как была.",
           "No previous build is kept here — the installed game stays as it is.");
}

std::string Texts::interrupted() const {
  return t("Загрузка прервалась. Нажмите «Повторить» — скачанное не пропадёт.",
           "The download was interrupted. Press Retry — nothing downloaded is lost.");
}

std::string Texts::interruptedOld() const {
  return t("Обновление не скачалось — можно играть в установленную версию.",
           "The update did not download — you can play the installed version.");
}

std::string Texts::needLauncher() const {
  return t("Нужен новый лаунчер — скачайте его на сайте игры.",
           "A new launcher is needed — download it from the game site.");
}

std::string Texts::needLauncherPackage() const {
  return t("Нужен новый лаунчер — обновите пакет quillmoor-launcher.",
           "A new launcher is needed — update the quillmoor-launcher package.");
}

std::string Texts::noSpace() const {
  return t("Не хватает места на диске. Освободите место и нажмите «Повторить».",
           "Not enough free space on the disk. Free some space and press Retry.");
}

// The view becomes a std::string first because + does not join a string with a string_view here.
// The folder is shown exactly as given.
std::string Texts::cannotWrite(std::string_view folder) const {
  return ru() ? "Не удаётся записать в папку игры " + std::string(folder) +
                    ". Проверьте, что диск доступен для записи, и нажмите «Повторить»."
              : "Cannot write to the game folder " + std::string(folder) +
                    ". Check that the disk is writable and press Retry.";
}

std::string Texts::verifyFiles() const { return t("Проверить файлы", "Verify files"); }

std::string Texts::noWindow() const {
  return t("ошибка: у этой сборки лаунчера нет окна (и --render-ui тоже); запустите её с --headless",
           "error: this build of the launcher has no window (nor --render-ui); run it with --headless");
}

std::string Texts::waitingForOtherRun(std::optional<std::int64_t> process) const {
  // With no known process the sentence leaves out the parenthesis altogether instead of showing a
  // made-up number.
  if (!process) {
    return t("Ждём, пока закончит другой запуск лаунчера в этой папке установки…",
             "Waiting for another launcher run on this install root…");
  }
  const std::string number = std::to_string(*process);
  return ru() ? joined("Ждём, пока закончит другой запуск лаунчера в этой папке установки (процесс ", number, ")…")
              : joined("Waiting for another launcher run on this install root (process ", number, ")…");
}

std::string Texts::fileInUse() const {
  return t("Файл игры занят другой программой: закройте игру и нажмите «Повторить».",
           "A game file is in use by another program: close the game and press Retry.");
}

// Both amounts are in bytes and are rounded separately by mb(), so a shortfall smaller than the
// rounding step can show the same figure twice: 1048577 needed and 1048576 free both read 1.0 MB.
std::string Texts::notEnoughSpace(std::int64_t needed, std::int64_t free) const {
  return ru() ? "Недостаточно свободного места: для обновления нужно " + mb(needed) + ", свободно " + mb(free) + "."
              : "Not enough free space: the update needs " + mb(needed) + ", " + mb(free) + " are free.";
}

std::string Texts::updatingLauncher() const { return t("Обновляем лаунчер…", "Updating the launcher…"); }
std::string Texts::launching() const { return t("Запускаем игру…", "Starting the game…"); }

// Only the lead-in is translated; the message follows unchanged, in whatever language it came,
// with no full stop added.
std::string Texts::notStarted(std::string_view message) const {
  return joined(ru() ? "Игра не запустилась: " : "The game did not start: ", message);
}

std::string Texts::installFailed(std::string_view message) const {
  return joined(ru() ? "Не удалось установить: " : "Could not install: ", message);
}

// versionOn() begins with this line and appends the channel and the pin, so a change of wording
// here shows there as well.
std::string Texts::version(std::string_view version, std::int64_t build) const {
  const std::string number = std::to_string(build);
  return ru() ? joined("Тестовая версия ", version, " · сборка ", number)
              : joined("Test version ", version, " · build ", number);
}

// Each amount carries its own unit: 1572864 of 3145728 bytes gives "1.5 MB of 3.0 MB".
std::string Texts::progress(std::int64_t done, std::int64_t total) const {
  return joined(mb(done), ru() ? " из " : " of ", mb(total));
}

std::string Texts::perSecond(std::int64_t bytes) const { return mb(bytes) + (ru() ? "/с" : "/s"); }

// A negative estimate counts as zero. 64.2 seconds become 65 and show as "1:05 left"; 3725 seconds
// show as "1:02:05 left".
std::string Texts::timeLeft(double seconds) const {
  // Whole seconds, rounded up: "0:00 left" only at the end.
  const auto whole = static_cast<std::int64_t>(std::ceil(std::max(seconds, 0.0)));
  char clock[48];
  // Hours appear from 3600 seconds on: 3599 is "59:59" and 3600 is "1:00:00". The leading field is
  // not padded, the ones after it have two digits.
  if (whole >= 3600) {
    // The casts match %lld, since std::int64_t is long rather than long long on some platforms.
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  } else {
    std::snprintf(clock, sizeof clock, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  return ru() ? joined("осталось ", clock) : joined(clock, " left");
}

// The arguments are bytes, not numbers of files, because progress() formats them as megabytes.
std::string Texts::verifyingFiles(std::int64_t done, std::int64_t total) const {
  return joined(ru() ? "Проверяем файлы: " : "Checking files: ", progress(done, total));
}

// The Russian wording puts the number after a colon, so the noun needs no agreement with it (1
// файл, 2 файла, 5 файлов).
std::string Texts::verifiedIntact(std::int64_t files) const {
  const std::string number = std::to_string(files);
  return ru() ? joined("Проверено файлов: ", number, ", все целы.") : joined(number, " files checked, all intact.");
}

std::string Texts::verifiedRepaired(std::int64_t files, std::int64_t repaired) const {
  const std::string checked = std::to_string(files);
  const std::string fixed = std::to_string(repaired);
  return ru() ? joined("Проверено файлов: ", checked, ", восстановлено: ", fixed, ".")
              : joined(checked, " files checked, ", fixed, " repaired.");
}

std::string Texts::damagedOffline(std::int64_t damaged) const {
  const std::string number = std::to_string(damaged);
  return ru() ? joined("Повреждено файлов игры: ", number,
                       ". Без сервера обновлений их не восстановить — проверьте интернет и нажмите «Повторить».")
              : joined(number,
                       " game files are damaged and cannot be repaired without the update server. Check the "
                       "internet and press Retry.");
}

// One MB here is 1048576 bytes. Scaling by a power of two adds no rounding of its own, so only the
// cut to one decimal shows: 5000000 bytes give "4.8 MB", or "4,8 МБ" in Russian.
std::string Texts::mb(std::int64_t bytes) const {
  // to_chars formats as printf's "%.1f" does in the "C" locale, whatever locale the
  // window toolkit has switched the process to.
  char buffer[64];
  // to_chars writes no terminating zero, so the returned end pointer is what bounds the text. The
  // largest 64-bit count scales to 13 digits before the point, well within the buffer.
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(bytes) * 0x1p-20, std::chars_format::fixed, 1)
          .ptr;
  std::string text(buffer, end);
  // Russian uses a decimal comma. Fixed notation with one decimal has a single point and no digit
  // grouping, so nothing else is replaced.
  if (ru()) {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text + (ru() ? " МБ" : " MB");
}

std::string Texts::retrying(std::int64_t attempt) const {
  const std::string number = std::to_string(attempt);
  return ru() ? joined("Сеть не отвечает, повтор ", number, "…")
              : joined("Network not responding, retry ", number, "…");
}

std::string Texts::play() const { return t("ИГРАТЬ", "PLAY"); }
std::string Texts::retry() const { return t("Повторить", "Retry"); }
std::string Texts::site() const { return t("Сайт игры", "Game site"); }

// A lower-case fragment without a full stop, unlike the full sentences above.
std::string Texts::arrivedDamaged() const { return t("файл пришёл повреждённым", "file arrived damaged"); }

// The path leads in both languages; only the words after the colon are translated.
std::string Texts::rebuiltMismatch(std::string_view path) const {
  return ru() ? joined(path, ": собранный файл не совпал, части будут скачаны заново")
              : joined(path, ": rebuilt file did not match, its parts will be downloaded again");
}

}  // namespace quill
