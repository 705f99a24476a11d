#pragma once
// The transfer worker: a thread that fetches one queue item through its own
// FTP client. It connects (or takes over the control connection that the
// previous worker on the same site left logged in), then fetches an http item,
// downloads an ftp file, or expands an ftp directory into one new queue URL per
// entry. Exit code 1: done, the item leaves the queue; 0: failed, the item
// stays and is tried again in a later pass. In eager mode a worker whose FTP
// item is done goes on to its site's next item itself, on the same
// connection, and asks the receiver to remove the item done; its exit code
// is that of the last item it took (CWorkerSlot::m_pItem).
#include <string>

#include "engine/fileinfo.h"
#include "platform/types.h"

class CWorkerSlot;

// Redirects a worker follows in a row; the item whose redirect would be one
// more stays queued (a loop, or a chain that does not end).
constexpr int kMaxRedirectHops = 10;

// Folders this many levels below the folder the user queued are not expanded:
// a link to a folder above makes a tree without a bottom.
constexpr int kMaxExpansionDepth = 32;

// Time-out of every wait of a worker's client, in seconds.
constexpr int kWorkerTimeoutSeconds = 60;
// Changes it for workers started from now on; tests pass a short one so that a
// peer that stops answering costs them seconds, not minutes.
void SetWorkerTimeoutSeconds(int seconds);

int WorkerThreadProc(CWorkerSlot* slot);

// The block of message 1039, on the heap and owned by whoever receives the
// message: the URL a worker found and, for an entry of a folder, how many
// levels below the folder the user queued it lies (CItemOrigin::depth).
struct CFoundUrl {
  std::string url;
  int depth = 0;
};
LPARAM NewUrlBlock(const CFoundUrl& found);
// The block's content; frees the block.
CFoundUrl TakeUrlBlock(LPARAM block);
// Where the found URL comes from: the message's wParam counts its redirect
// hops, the block its folder depth.
CItemOrigin FoundUrlOrigin(WPARAM hops, const CFoundUrl& found);
