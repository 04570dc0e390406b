// Sim board backend: every bus is a connection to devsim, every transfer one request.
#pragma once

// Socket of devsim; nullptr restores the camera's fixed path "/tmp/devsim.sock".
void BoardSim_SetSocketPath(const char *path);
