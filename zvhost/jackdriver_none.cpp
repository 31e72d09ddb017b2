/* The JACK mode of a zvhost built without libjack: --jack is refused. */
#include "jackdriver.h"

// Gives the functions of jackdriver.h bodies that need no libjack: opening and starting fail with
// a message, joining and closing have nothing to undo.
bool jackdriver_available(void)
{
    return false;
}

int jackdriver_open(jackdriver &d, zvhost_options &, std::string &err)
{
    d.st = nullptr;
    d.connected = false;
    d.gone = true;
    err = "--jack: this zvhost was built without JACK (libjack was not found)";
    return 0;
}

int jackdriver_start(jackdriver &, t_object *, const hostrt_run &, audiofile &, std::string &err)
{
    err = "no JACK server to play to";
    return 0;
}

int jackdriver_join(jackdriver &, std::string &)
{
    // There is no run to wait for, since jackdriver_start always fails here.
    return 1;
}

void jackdriver_close(jackdriver &, std::string &line)
{
    line.clear();
}
