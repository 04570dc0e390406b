// Control-socket client of devsim, used by devsimctl and by tests.
#pragma once

#include <string>

// Sends one control command and stores the text answer. 0 on success, -errno when devsim
// cannot be reached or does not answer within DEVSIM_REPLY_BUDGET_MS.
int Devsim_Control(const std::string &socket_path, const std::string &command, std::string *answer);
// The whole transfer log (follows "log FROM" pages); 0 or -errno.
int Devsim_ReadLog(const std::string &socket_path, std::string *lines);
