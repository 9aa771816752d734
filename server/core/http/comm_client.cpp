#include "server/core/http/comm_client.h"

std::string CommClient::GetName() { return "Untitled Client"; }

std::string CommClient::GetPeerAddress() const { return std::string(); }

void CommClient::SetDeadline(std::chrono::steady_clock::time_point) {}

void CommClient::SetAwaitingHead(bool awaiting) {
  if (awaiting && !awaitingHead_.load()) awaitingSince_ = std::chrono::steady_clock::now().time_since_epoch().count();
  awaitingHead_ = awaiting;
}

bool CommClient::AwaitingHead(std::chrono::steady_clock::time_point* since) const {
  if (!awaitingHead_.load()) return false;
  if (since != nullptr) {
    *since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(awaitingSince_.load()));
  }
  return true;
}
