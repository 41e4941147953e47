#pragma once
// How enumerators answer the system's observers: a page of items, a batch of
// changes, and the answers of an enumerator that has nothing to list or report.
// Each answer ends with exactly one finishing call.
#include <optional>
#include <string>
#include <vector>

#include "VabeKit/Data.h"
#include "VabeKit/model/DriveItem.h"
#include "platform/fileprovider/FileProviderEnumeration.h"

namespace VabeDrive::EnumeratorAnswers {

// The items in order (handed over even when there are none), then the page
// after `next`, or none, which ends the listing.
void page(platform::FileProviderEnumerationObserver& observer, const std::vector<VabeKit::DriveItem>& items,
          const std::optional<std::string>& next);

// The updated items and the deleted ids, each only when there are any (the
// root's id "" goes out as the root container), then the new anchor.
void changes(platform::FileProviderChangeObserver& observer, const std::vector<VabeKit::DriveItem>& updated,
             const std::vector<std::string>& deleted, const VabeKit::Data& anchor, bool moreComing);

// Nothing to list: finished at once, with no items and no next page.
void emptyPage(platform::FileProviderEnumerationObserver& observer);
// Nothing to report: the anchor that was given, and no more to come.
void noChanges(platform::FileProviderChangeObserver& observer, const platform::FileProviderSyncAnchor& anchor);

}  // namespace VabeDrive::EnumeratorAnswers
