#pragma once
// Which cell of the image strip a site or item node shows, by its state.

namespace queue_images {

struct SiteState {
  bool transferring = false;  // any item transferring
  bool busy = false;          // any item assigned
  bool connectFailed = false;
  bool permissionDenied = false;
  bool fileUnavailable = false;
};

// What is running outranks how the last attempt failed.
int SiteImage(const SiteState& state);
// An item given up (MaxTries) shows the failure image until it is tried again.
int ItemImage(bool transferring, bool assigned, bool failedForGood = false);

}  // namespace queue_images
