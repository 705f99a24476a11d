#pragma once
// A site: one server log-in (scheme, host, port, user, password) and its
// ordered list of queue items, which it owns. Two sites are the same site when
// host, user, password and port are equal and their schemes may share a site
// (MayShareSite): ftp and http are not told apart, each TLS scheme stands
// alone.
//
// Lock order: the download manager's mutex, then a site's, then an item's.
// The operations that walk the item list hold the site's mutex for the whole
// walk and take each item's mutex briefly inside it.
//
// Beside the list the site keeps indexes, so that adding, finding, removing
// and picking an item, and walking the list by index, cost about the same
// however long the list is.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/item_rotation.h"
#include "engine/list_cursor.h"
#include "engine/url.h"
#include "platform/mutex.h"

class CFileInfo;

class CSiteInfo {
 public:
  CSiteInfo();
  // Deletes every item still in the list.
  virtual ~CSiteInfo();

  CSiteInfo(const CSiteInfo&) = delete;
  CSiteInfo& operator=(const CSiteInfo&) = delete;

  std::string GetHost() const;
  void SetHost(const std::string& host);
  std::string GetUser() const;
  void SetUser(const std::string& user);
  std::string GetPassword() const;
  void SetPassword(const std::string& password);
  // ftp, http, https, ftpes or ftps, from m_bHttp, m_bSecure and
  // m_bImplicitTls.
  EUrlScheme GetScheme() const;
  void SetScheme(EUrlScheme scheme);

  // Takes ownership of `item`. When the site already holds an item of equal
  // directory and name, the offered item is deleted, `item` is set to the
  // existing one and the result is false; otherwise it is appended (true).
  bool AddItem(CFileInfo*& item);

  // The item a new worker should fetch, or null: hands out each idle item once
  // per cycle in list order, starts a new cycle when every idle item has had
  // its turn, and gives nothing while `limit` items are already assigned.
  // Marks the item it returns as tried and assigned. An item that failed in
  // eager mode is not handed out before its m_nNotBefore (`now` is the
  // scheduler's clock).
  CFileInfo* PickNextItem(int limit, std::int64_t now = kPickAnyTime);
  // The items handed out by PickNextItem and still assigned, in list order.
  std::vector<CFileInfo*> GetAssignedItems() const;

  // The further connections of files fetched in segments count against the
  // site's limit with its workers: one is taken while fewer than `limit`
  // are open, and given back when it closes.
  bool TakeSegmentConnection(int limit);
  void ReturnSegmentConnection();

  // Any item assigned to a worker.
  bool IsBusy() const;
  // Any item transferring.
  bool IsTransferring() const;
  int GetItemCount() const;
  // The item at a zero-based index, or null; for walking the list in order
  // (each step from the last index asked for costs the same at any length).
  CFileInfo* GetItemAt(int index) const;
  bool HasItem(const CFileInfo* item) const;
  // The item of this directory and name, or null.
  CFileInfo* FindItem(const std::string& dir, const std::string& name) const;
  // Removes and deletes `item`; nothing happens (false) when it is not in the
  // list. The caller makes sure that no worker holds it.
  bool RemoveItem(CFileInfo* item);
  // Hands `item` out again from now on as if just queued (its flags decide
  // where it waits), keeping its place in the list.
  void Requeue(CFileInfo* item);
  // Asks the worker of every item to stop.
  void AbortAll();

  // The URL of one item, with user, password and port always written, such
  // that ParseUrl gives back this site and item: "%" is escaped everywhere,
  // "@" and "#" in the path, ":" in user and host, "@" in the host, and "/",
  // "?" and "#" in the log-in and host (but for an IPv6 host, which stands in
  // its brackets).
  std::string BuildUrl(const CFileInfo* item) const;
  // The URL of `item` as the user reads it (see ShownUrl).
  std::string BuildShownUrl(const CFileInfo* item, bool showPassword) const;
  // BuildUrl of the item at a zero-based index, or "" when there is none.
  std::string BuildUrlAt(int index) const;

  // Guards every field and the item list. The flags, m_nPort and m_bHttp are
  // read and written directly, each access under it.
  mutable CMutex m_hMutex;
  // The last connection attempt failed by time-out or refusal.
  bool m_bConnectFailed = false;
  // The last FTP transfer on this site failed for lack of permission.
  bool m_bPermissionDenied = false;
  // http site when set, ftp site otherwise; set once at creation.
  bool m_bHttp = false;
  // Over TLS: https with m_bHttp, else ftpes or ftps. Set once at creation.
  bool m_bSecure = false;
  // With m_bSecure and without m_bHttp: ftps (TLS from the first byte), not
  // ftpes (AUTH TLS). Set once at creation.
  bool m_bImplicitTls = false;
  // Deletion was asked for while the site was busy; the scheduler asks again.
  bool m_bDeletePending = false;
  // A transfer on this site failed because the file was unavailable.
  bool m_bFileUnavailable = false;
  std::int32_t m_nPort = 0;
  // In eager mode, after an attempt that could not connect: the first second
  // of the scheduler's clock at which a new connection may be opened.
  std::int64_t m_nNoConnectBefore = 0;
  // Connections of segments beyond each worker's own.
  std::int32_t m_nSegmentConnections = 0;
  // In eager mode: the site's last attempt could not connect or timed out,
  // and none has succeeded since. Such a site gets one connection at a time,
  // and only after the sites that answer.
  bool m_bStalling = false;

 private:
  using ItemList = std::list<CFileInfo*>;

  // FindItem with m_hMutex held.
  CFileInfo* FindByPath(const std::string& dir, const std::string& name) const;

  std::string m_strPassword;
  std::string m_strUser;
  std::string m_strHost;
  ItemList m_items;
  // Where each item stands in m_items; the items by a hash of their
  // directory and name (the item itself holds the text, so no copy of it is
  // kept here).
  std::unordered_map<const CFileInfo*, ItemList::iterator> m_positions;
  std::unordered_multimap<std::size_t, CFileInfo*> m_byPath;
  // The directory of the item added last, shared with the next item of the
  // same folder.
  std::shared_ptr<const std::string> m_pLastDir;
  CItemRotation m_rotation;
  // Where GetItemAt went last, so that a walk goes step by step.
  mutable CListCursor<CFileInfo*> m_cursor;
};
