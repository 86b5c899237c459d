// The number of processors a process may run its threads on.
#pragma once

// The processors of the process's CPU affinity, or else those the system
// reports; at least 1.
int usable_cores();
