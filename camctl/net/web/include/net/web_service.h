// camctl's requests to the web-service process and the clean-up of the web pages' pictures.
#pragma once

// Web-service requests 4 (restart the customer web service) and 16 (synchronise the clock).
// 0 when the request was queued, -1 otherwise.
int restart_zqweb_func();
int sync_ntp_func();
// The settings document was replaced by a loaded preset profile: the web service reloads it.
int preset_profile_loaded_func();

// Deletes the snapshot pictures of the web pages ("ATZET*.JPG", "ATZST*.JPG", "ATZPT*.JPG",
// "ATZAF*.JPG", "PTP*.JPG", "PFP*.JPG") under /setting_A/webctrl/www and /tmp/webctrl/www.
// Returns the number of files deleted.
int delete_web_saved_image();
