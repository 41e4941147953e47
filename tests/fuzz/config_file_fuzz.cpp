// vabe.json as the app finds it on disk, written by hand, by the daemon or by a
// newer app. Reading fails only with JSONShapeError or ConfigFileError; every
// accessor answers; and after any edits the stored bytes read back as the
// same file.
#include <cstddef>
#include <cstdint>

#include "VabeKit/JSONShape.h"
#include "VabeKit/daemon/VabeConfigFile.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/JSONSerialization.h"

using namespace VabeKit;

namespace {

void readEverything(const VabeConfigFile& file) {
  (void)file.origin();
  (void)file.device();
  for (const auto kind : ProviderKind::allCases()) (void)file.isEnabled(kind);
  (void)file.mcpServers();
  (void)file.shellRoots();
  (void)file.paused();
  (void)file.keepAwakeMode();
  (void)file.keepAwakeOnBattery();
  (void)file.approvalNotifications();
}

// A few edits chosen by the input, with text from it.
void edit(VabeConfigFile& file, fuzzing::FuzzInput& input) {
  for (int step = 0; step < 4 && !input.empty(); ++step) {
    const std::uint8_t choice = input.byte();
    const std::string text = input.textUntil('\n');
    const bool on = choice & 0x80;
    switch (choice % 8) {
      case 0: file.setOrigin(text); break;
      case 1: file.setDevice({text, text, text}); break;
      case 2: file.setEnabled(ProviderKind::allCases()[(choice >> 3) % 6], on); break;
      case 3: file.setMcpServer(text, on); break;
      case 4: file.addShellRoots({std::filesystem::path("/" + text)}, "/home/user"); break;
      case 5: file.removeShellRoot(text); break;
      case 6: file.setPaused(on); break;
      case 7: file.setKeepAwakeMode(on ? KeepAwakeMode::always : KeepAwakeMode::working); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string edits = input.textUntil('\0');
  const std::string text = input.rest();
  VabeConfigFile file;
  try {
    file = VabeConfigFile::make(Data(text.begin(), text.end()));
  } catch (const JSONShapeError& error) {
    (void)error.description();
    return 0;
  } catch (const ConfigFileError& error) {
    (void)error.description();
    return 0;
  }
  readEverything(file);

  fuzzing::FuzzInput editInput(reinterpret_cast<const std::uint8_t*>(edits.data()), edits.size());
  edit(file, editInput);
  readEverything(file);

  Data stored;
  try {
    stored = file.data();
  } catch (const platform::JSONSerialization::WriteError& error) {
    // Only an edit that put text that is not UTF-8 in; nothing is stored then.
    fuzzing::require(std::string(error.what()).ends_with("not UTF-8"), "what was read can be written back");
    return 0;
  }
  const VabeConfigFile again = VabeConfigFile::make(stored);
  fuzzing::require(again.json == file.json, "stored bytes read back as the same file");
  return 0;
}
