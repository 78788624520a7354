// The cloud destination's share plug-in, as the share service reaches it:
// through the share plug-in handles of the cloud destination
// (share/SharePluginInterface.h), whose implementation it becomes.
#pragma once

// Makes the cloud plug-in the implementation of every share plug-in handle
// of the cloud destination created from now on.
void installZelkoSharePlugin();
