// drive-sync-child: runs one engine operation over a Drive endpoint and a state
// database, then ends. Crash tests start it, kill it at chosen points, and
// start it again to see what the next start finds.
//
//   drive-sync-child --endpoint URL --bucket NAME --state FILE --scratch DIR
//                    [--part-size BYTES] COMMAND [ARGUMENTS]
//
// The key comes from DRIVE_ACCESS_KEY and DRIVE_SECRET. Commands:
//   list              list the bucket, as the working set's first page does
//   put LOCAL PATH    create the file PATH from LOCAL (missing folders are made)
//   mv FROM TO        move the item at FROM to TO (folder paths end with "/")
//   rm PATH           delete the item at PATH, with everything beneath it
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "VabeKit/client/DriveFeed.h"
#include "VabeKit/client/URLSessionDriveTransport.h"
#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/sync/DriveSync.h"

using namespace VabeKit;
namespace Mapper = DriveItemMapper;

namespace {

int usage() {
  std::cerr << "usage: drive-sync-child --endpoint URL --bucket NAME --state FILE --scratch DIR "
               "[--part-size BYTES] (list | put LOCAL PATH | mv FROM TO | rm PATH)\n";
  return 2;
}

DriveItem itemAt(DriveSyncState& state, const std::string& path) {
  auto item = state.itemWithPath(path);
  if (!item) throw std::runtime_error("nothing is stored at \"" + path + "\"");
  return *item;
}

// The folder at `path`, made (as the system makes folders) where it is missing.
DriveItem folderAt(DriveSync& engine, const std::string& path) {
  if (auto folder = engine.state()->itemWithPath(path)) return *folder;
  const DriveItem parent = folderAt(engine, Mapper::parentOf(path));
  return engine.create({.parentId = parent.id, .name = Mapper::nameOf(path), .isFolder = true}, std::nullopt, {}, {});
}

}  // namespace

int main(int argc, char** argv) {
  std::string endpoint, bucket, stateFile, scratch;
  std::int64_t partSize = 64 * 1024 * 1024;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (option == "--endpoint") endpoint = value();
    else if (option == "--bucket") bucket = value();
    else if (option == "--state") stateFile = value();
    else if (option == "--scratch") scratch = value();
    else if (option == "--part-size") partSize = std::atoll(value().c_str());
    else command.push_back(option);
  }
  const char* key = std::getenv("DRIVE_ACCESS_KEY");
  const char* secret = std::getenv("DRIVE_SECRET");
  auto url = platform::URL::make(endpoint);
  if (!url || bucket.empty() || stateFile.empty() || scratch.empty() || command.empty() || !key || !secret ||
      partSize <= 0)
    return usage();

  try {
    DriveS3Client client(DriveS3Config(*url, {key, secret}, bucket, "auto"),
                         std::make_shared<URLSessionDriveTransport>(), std::make_shared<DriveChangesJSON>(), partSize);
    auto state = DriveSyncState::make(stateFile);
    auto engine = DriveSync::make(std::move(client), state, scratch, 1000, platform::now);

    const std::string& verb = command[0];
    if (verb == "list" && command.size() == 1) {
      engine->workingSetAfter(std::nullopt, 500, {});
    } else if (verb == "put" && command.size() == 3) {
      const DriveItem parent = folderAt(*engine, Mapper::parentOf(command[2]));
      engine->create({.parentId = parent.id, .name = Mapper::nameOf(command[2])}, command[1], {}, {});
    } else if (verb == "mv" && command.size() == 3) {
      const DriveItem item = itemAt(*state, command[1]);
      const DriveItem parent = itemAt(*state, Mapper::parentOf(command[2]));
      engine->modify(item.id, item.etag, {.name = Mapper::nameOf(command[2]), .parentId = parent.id}, {}, {});
    } else if (verb == "rm" && command.size() == 2) {
      const DriveItem item = itemAt(*state, command[1]);
      engine->deleteItem(item.id, item.etag, true, {});
    } else {
      return usage();
    }
  } catch (const std::exception& error) {
    std::cerr << "drive-sync-child: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
