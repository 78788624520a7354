#include "control_request.h"

mg_connection* g_cgi_connection = nullptr;
