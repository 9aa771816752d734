#include "server/core/http/comm_client.h"

std::string CommClient::GetName() { return "Untitled Client"; }

std::string CommClient::GetPeerAddress() const { return std::string(); }

void CommClient::SetDeadline(std::chrono::steady_clock::time_point) {}
