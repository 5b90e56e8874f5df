/*
 * Gives group events a receiver whose methods all have empty bodies, so a handle can call any slot
 * without asking whether the player handles it. Results do not flow back: the slots return
 * nothing, and an override can only act on its arguments.
 */
#pragma once
// The interface through which a group handle reports group events to the
// player. Every slot takes the handle and the handle's user data first; the
// base does nothing in every slot, so the player's group object and its
// group stream object override only the events they use.
#include <cstddef>
#include <cstdint>

#include "net/rtmfp/support/ref_object.h"

namespace tq::rtmfp {

// An override has to repeat the slot's parameter list exactly. With one type changed it becomes a
// separate method and the event still lands in the empty body here, so mark overrides with
// `override` to have the compiler check it.
class GroupCallbacks : public RefObject {
 public:
  // The base destructor is virtual, so deleting a receiver through a base pointer also runs the
  // derived class's destructor.
  ~GroupCallbacks() override = default;
  // The casts to void only keep the compiler quiet about unused parameters while the names stay
  // readable.
  virtual void onNeighborConnect(RefObject* handle, void* userData, const char* groupAddress,
                                 const char* peerId) {
    (void)handle, (void)userData, (void)groupAddress, (void)peerId;
  }
  virtual void onNeighborDisconnect(RefObject* handle, void* userData, const char* groupAddress,
                                    const char* peerId) {
    (void)handle, (void)userData, (void)groupAddress, (void)peerId;
  }
  virtual void onLocalCoverageChanged(RefObject* handle, void* userData) { (void)handle, (void)userData; }
  virtual void onMulticastStreamPublished(RefObject* handle, void* userData, const char* name) {
    (void)handle, (void)userData, (void)name;
  }
  virtual void onMulticastStreamUnpublished(RefObject* handle, void* userData, const char* name) {
    (void)handle, (void)userData, (void)name;
  }
  // The payload is a pointer with a byte count, so an override must go by `length` and not look
  // for a terminating zero.
  virtual void onStreamMessage(RefObject* handle, void* userData, const uint8_t* bytes, size_t length,
                               uint64_t firstFragment, uint32_t fragmentCount) {
    (void)handle, (void)userData, (void)bytes, (void)length, (void)firstFragment, (void)fragmentCount;
  }
  virtual void onStreamReset(RefObject* handle, void* userData) { (void)handle, (void)userData; }
  virtual void onFragmentReceived(RefObject* handle, void* userData, uint64_t fragment) {
    (void)handle, (void)userData, (void)fragment;
  }
  virtual void onPostingReceived(RefObject* handle, void* userData, const uint8_t* bytes, size_t length) {
    (void)handle, (void)userData, (void)bytes, (void)length;
  }
  // The sender comes as text, while the message itself is counted bytes.
  virtual void onDirectedMessage(RefObject* handle, void* userData, const char* senderAddress,
                                 bool fromLocal, const uint8_t* bytes, size_t length) {
    (void)handle, (void)userData, (void)senderAddress, (void)fromLocal, (void)bytes, (void)length;
  }
  virtual void onFetchRequestSent(RefObject* handle, void* userData, uint64_t index) {
    (void)handle, (void)userData, (void)index;
  }
  virtual void onFetchFailed(RefObject* handle, void* userData, uint64_t index) {
    (void)handle, (void)userData, (void)index;
  }
  virtual void onObjectRequested(RefObject* handle, void* userData, uint64_t index, uint32_t requestId) {
    (void)handle, (void)userData, (void)index, (void)requestId;
  }
  virtual void onObjectReceived(RefObject* handle, void* userData, uint64_t index, const uint8_t* bytes,
                                size_t length) {
    (void)handle, (void)userData, (void)index, (void)bytes, (void)length;
  }
};

}  // namespace tq::rtmfp
