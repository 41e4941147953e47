// Reading server state back into the store after a move on the server, or
// after a refused one was undone locally.
#include <unordered_set>

#include "VabeKit/model/DriveItemMapper.h"
#include "VabeKit/sync/DriveSync.h"

namespace VabeKit {

DriveSync::Touched DriveSync::reconcile(const std::string& path, std::stop_token stop) {
  return reconcile(path, true, stop);
}

DriveSync::Touched DriveSync::reconcile(const std::string& path, bool keepFolder, std::stop_token stop) {
  Touched touched;
  auto add = [&](const Touched& more) { touched.ids.insert(more.ids.begin(), more.ids.end()); };
  if (!DriveItemMapper::isFolderPath(path)) {
    auto object = current(path, stop);
    return object ? state_->upsertFile(*object) : state_->removeFile(path, keepFolder);
  }

  std::vector<DriveObject> objects;
  for (auto& object : client_.listAll(path, stop))
    if (DriveItemMapper::isShown(object.path)) objects.push_back(std::move(object));
  std::unordered_set<std::string> listed;
  listed.reserve(objects.size());
  for (const auto& object : objects) listed.insert(object.path);

  // Removals first: with `keepFolder`, a folder they empty stays, as a local-only folder.
  for (const auto& row : state_->filesUnder(path))
    if (!listed.count(row.path)) add(state_->removeFile(row.path, keepFolder));
  for (const auto& object : objects) add(state_->upsertFile(object));
  return touched;
}

std::optional<DriveItem> DriveSync::learnTaken(const std::string& path, std::stop_token stop) {
  if (!DriveItemMapper::isFolderPath(path)) return learn(path, stop);
  auto page = client_.list(path, std::nullopt, std::nullopt, 1, stop);
  if (page.objects.empty()) return std::nullopt;
  learn(page.objects.front().path, stop);
  return state_->itemWithPath(path);
}

}  // namespace VabeKit
