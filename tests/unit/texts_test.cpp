/*
 * Fixes the wording the launcher shows in English and Russian, together with the way it formats
 * sizes, speeds and remaining time. Two Texts objects, one for each language, are shared by all
 * tests; each test walks a table and compares both languages against literal strings. Changing a
 * text or a rounding rule therefore means changing the table as well.
 */
#include <gtest/gtest.h>

#include "texts/texts.h"

namespace quill {
namespace {

// Constant and shared: the language is chosen at construction, and the tests only ask for texts.
const Texts en(Language::english);
const Texts ru(Language::russian);

// Filled by position: what the code returns in English and Russian, then what is expected in the
// same order. Swapping two fields would still compile, since all four are strings.
struct Pair {
  std::string english, russian;
  std::string inEnglish, inRussian;
};

TEST(Texts, EveryMemberInBothLanguages) {
  // Most calls appear twice, once for each language, with the same arguments. Sizes are in units
  // of 2^20 bytes: 12 << 20 gives 12.0 and 3 << 19 gives 1.5, written 1,5 in Russian. They are
  // rounded to one decimal, so 52'407'600 bytes, about 49.98, show as 50.0, and 3'355'443 a second
  // as 3.2. An empty detail keeps the colon and the space before it, while a missing process
  // number drops its whole bracket. t() takes the Russian text first and the English second.
  const std::vector<Pair> cases = {
      {en.title(), ru.title(), "Quillmoor", "Квиллмур"},
      {en.arrivedDamaged(), ru.arrivedDamaged(), "file arrived damaged", "файл пришёл повреждённым"},
      {en.rebuiltMismatch("data/pack.bin"), ru.rebuiltMismatch("data/pack.bin"),
       "data/pack.bin: rebuilt file did not match, its parts will be downloaded again",
       "data/pack.bin: собранный файл не совпал, части будут скачаны заново"},
      {en.subtitle(), ru.subtitle(), "test build for friends", "тестовая версия для друзей"},
      {en.checking(), ru.checking(), "Checking for updates…", "Проверяем обновления…"},
      {en.downloadingGame(), ru.downloadingGame(), "Downloading the game…", "Скачиваем игру…"},
      {en.downloadingUpdate("0.3.0", 12), ru.downloadingUpdate("0.3.0", 12), "Downloading update 0.3.0 (build 12)…",
       "Скачиваем обновление 0.3.0 (сборка 12)…"},
      {en.installing(), ru.installing(), "Installing…", "Устанавливаем…"},
      {en.ready(), ru.ready(), "Ready to play", "Готово, можно играть"},
      {en.offline(), ru.offline(), "No connection to the update server — playing without updating",
       "Нет связи с сервером обновлений — играем без обновления"},
      {en.noServer(), ru.noServer(), "Could not reach the update server. Check the internet and press Retry.",
       "Не удалось связаться с сервером обновлений. Проверьте интернет и нажмите «Повторить»."},
      {en.interrupted(), ru.interrupted(), "The download was interrupted. Press Retry — nothing downloaded is lost.",
       "Загрузка прервалась. Нажмите «Повторить» — скачанное не пропадёт."},
      {en.interruptedOld(), ru.interruptedOld(), "The update did not download — you can play the installed version.",
       "Обновление не скачалось — можно играть в установленную версию."},
      {en.needLauncher(), ru.needLauncher(), "A new launcher is needed — download it from the game site.",
       "Нужен новый лаунчер — скачайте его на сайте игры."},
      {en.needLauncherPackage(), ru.needLauncherPackage(),
       "A new launcher is needed — update the quillmoor-launcher package.",
       "Нужен новый лаунчер — обновите пакет quillmoor-launcher."},
      {en.noSpace(), ru.noSpace(), "Not enough free space on the disk. Free some space and press Retry.",
       "Не хватает места на диске. Освободите место и нажмите «Повторить»."},
      {en.notEnoughSpace(12 << 20, 3 << 19), ru.notEnoughSpace(12 << 20, 3 << 19),
       "Not enough free space: the update needs 12.0 MB, 1.5 MB are free.",
       "Недостаточно свободного места: для обновления нужно 12,0 МБ, свободно 1,5 МБ."},
      {en.cannotWrite("/games/Q"), ru.cannotWrite("/games/Q"),
       "Cannot write to the game folder /games/Q. Check that the disk is writable and press Retry.",
       "Не удаётся записать в папку игры /games/Q. Проверьте, что диск доступен для записи, и нажмите «Повторить»."},
      {en.fileInUse(), ru.fileInUse(), "A game file is in use by another program: close the game and press Retry.",
       "Файл игры занят другой программой: закройте игру и нажмите «Повторить»."},
      {en.updatingLauncher(), ru.updatingLauncher(), "Updating the launcher…", "Обновляем лаунчер…"},
      {en.launching(), ru.launching(), "Starting the game…", "Запускаем игру…"},
      {en.notStarted("no such file"), ru.notStarted("no such file"), "The game did not start: no such file",
       "Игра не запустилась: no such file"},
      {en.notStarted(""), ru.notStarted(""), "The game did not start: ", "Игра не запустилась: "},
      {en.installFailed("disk full"), ru.installFailed("disk full"), "Could not install: disk full",
       "Не удалось установить: disk full"},
      {en.installFailed(""), ru.installFailed(""), "Could not install: ", "Не удалось установить: "},
      {en.version("0.3.0", 12), ru.version("0.3.0", 12), "Test version 0.3.0 · build 12",
       "Тестовая версия 0.3.0 · сборка 12"},
      {en.retrying(2), ru.retrying(2), "Network not responding, retry 2…", "Сеть не отвечает, повтор 2…"},
      {en.play(), ru.play(), "PLAY", "ИГРАТЬ"},
      {en.retry(), ru.retry(), "Retry", "Повторить"},
      {en.site(), ru.site(), "Game site", "Сайт игры"},
      {en.noWindow(), ru.noWindow(),
       "error: this build of the launcher has no window (nor --render-ui); run it with --headless",
       "ошибка: у этой сборки лаунчера нет окна (и --render-ui тоже); запустите её с --headless"},
      {en.t("да", "yes"), ru.t("да", "yes"), "yes", "да"},
      {en.waitingForOtherRun(4242), ru.waitingForOtherRun(4242),
       "Waiting for another launcher run on this install root (process 4242)…",
       "Ждём, пока закончит другой запуск лаунчера в этой папке установки (процесс 4242)…"},
      {en.waitingForOtherRun(std::nullopt), ru.waitingForOtherRun(std::nullopt),
       "Waiting for another launcher run on this install root…",
       "Ждём, пока закончит другой запуск лаунчера в этой папке установки…"},
      {en.verifyingFiles(52'407'600, 124'780'000), ru.verifyingFiles(52'407'600, 124'780'000),
       "Checking files: 50.0 MB of 119.0 MB", "Проверяем файлы: 50,0 МБ из 119,0 МБ"},
      {en.verifiedIntact(1234), ru.verifiedIntact(1234), "1234 files checked, all intact.",
       "Проверено файлов: 1234, все целы."},
      {en.verifiedRepaired(1234, 3), ru.verifiedRepaired(1234, 3), "1234 files checked, 3 repaired.",
       "Проверено файлов: 1234, восстановлено: 3."},
      {en.damagedOffline(3), ru.damagedOffline(3),
       "3 game files are damaged and cannot be repaired without the update server. Check the internet and press "
       "Retry.",
       "Повреждено файлов игры: 3. Без сервера обновлений их не восстановить — проверьте интернет и нажмите "
       "«Повторить»."},
      {en.perSecond(3'355'443), ru.perSecond(3'355'443), "3.2 MB/s", "3,2 МБ/с"},
  };
  // No case name is needed: a failed comparison prints both strings, and the rest of the table is
  // still checked.
  for (const auto& pair : cases) {
    EXPECT_EQ(pair.english, pair.inEnglish);
    EXPECT_EQ(pair.russian, pair.inRussian);
  }
}

TEST(Texts, TimeLeftInWholeSecondsRoundedUp) {
  // The time is a double because the fraction matters: it decides whether the next whole second is
  // shown.
  struct Case {
    double seconds;
    const char* english;
    const char* russian;
  };
  // Rounding comes before the split into minutes: 65.4 becomes 66 seconds and so 1:06. Any
  // fraction counts, so 0.1 shows 0:01 and zero appears only when no time is left. Hours appear
  // once they are needed: 3599 is still 59:59, while 3725 is 3600 + 120 + 5 and gives 1:02:05, its
  // minutes now padded to two digits. A negative time is shown as 0:00.
  const std::vector<Case> cases = {
      {0.0, "0:00 left", "осталось 0:00"},      {0.1, "0:01 left", "осталось 0:01"},
      {21.0, "0:21 left", "осталось 0:21"},     {65.4, "1:06 left", "осталось 1:06"},
      {3599.0, "59:59 left", "осталось 59:59"}, {3725.0, "1:02:05 left", "осталось 1:02:05"},
      {-3.0, "0:00 left", "осталось 0:00"},
  };
  for (const auto& testCase : cases) {
    // The seconds are added to the message because two inputs, 0.0 and -3.0, expect the same text.
    EXPECT_EQ(en.timeLeft(testCase.seconds), testCase.english) << testCase.seconds;
    EXPECT_EQ(ru.timeLeft(testCase.seconds), testCase.russian) << testCase.seconds;
  }
}

TEST(Texts, MegabytesOfTwoToTheTwentyBytes) {
  struct Case {
    std::int64_t bytes;
    const char* english;
    const char* russian;
  };
  // 1'572'864 is exactly one and a half times 2^20. One byte short of 2^20 still rounds up to 1.0.
  // Large amounts stay in megabytes and get no separator between thousands: 1'288'490'189 bytes
  // are 1228.8. Unlike the time left, a negative amount keeps its sign and is not raised to zero.
  const std::vector<Case> cases = {
      {0, "0.0 MB", "0,0 МБ"},
      {1'572'864, "1.5 MB", "1,5 МБ"},
      {1'048'575, "1.0 MB", "1,0 МБ"},
      {1'288'490'189, "1228.8 MB", "1228,8 МБ"},
      {-1'048'576, "-1.0 MB", "-1,0 МБ"},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(en.mb(testCase.bytes), testCase.english);
    EXPECT_EQ(ru.mb(testCase.bytes), testCase.russian);
  }
  // Both amounts follow the rounding of mb(): 124'780'000 bytes are 544 short of 119 times 2^20
  // and show as 119.0. The unit is repeated after each number, and the decimal sign follows the
  // language in both.
  EXPECT_EQ(en.progress(52'407'600, 124'780'000), "50.0 MB of 119.0 MB");
  EXPECT_EQ(ru.progress(52'407'600, 124'780'000), "50,0 МБ из 119,0 МБ");
}

}  // namespace
}  // namespace quill
