// The whole value library: memory interface, value record, scalars, containers.
#pragma once

#include "ztl/ztl_container.h"
#include "ztl/ztl_mem.h"
#include "ztl/ztl_object.h"
#include "ztl/ztl_scalar.h"
