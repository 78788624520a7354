// The paths of the HTTP API registered at start-up, with their handlers and
// policy subscription lists.
#pragma once

#include <vector>

#include "http_server.h"

// {3, 1, 4, 5}: Wireless-Offload, qvTunnel, User-Endpoints.
extern const int qvhttp_policies_all[];
// {4, 5}: User-Endpoints.
extern const int qvhttp_policies_user[];
// {1, 5}: qvTunnel.
extern const int qvhttp_policies_tunnel[];

// The nine registrations in their order.
std::vector<HandlerRegistration> qvhttp_handler_table();

// The handler of paths whose module is not part of this build: 501.
int qvhttp_not_built_handler(mg_connection* conn, void* cbdata);
