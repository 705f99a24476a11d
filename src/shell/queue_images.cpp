/*
 * Maps a site's or an item's state to a cell index of the image strip, testing the flags in a
 * fixed order so the first one that is true wins.
 */
#include "shell/queue_images.h"

#include "browse/art.h"

namespace queue_images {

int SiteImage(const SiteState& state) {
  if (state.transferring) return kCellSiteTransferring;
  if (state.busy) return kCellSiteAttempting;
  if (state.connectFailed) return kCellSiteConnectFailed;
  if (state.permissionDenied) return kCellSitePermissionDenied;
  if (state.fileUnavailable) return kCellSiteFileUnavailable;
  return kCellFolder;
}

int ItemImage(bool transferring, bool assigned, bool failedForGood) {
  if (transferring) return kCellFileTransferring;
  if (assigned) return kCellFileAttempting;
  // An item given up on reuses the site's unavailable-file image.
  if (failedForGood) return kCellSiteFileUnavailable;
  return kCellFile;
}

}  // namespace queue_images
