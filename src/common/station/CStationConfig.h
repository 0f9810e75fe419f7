#pragma once

#include "common/Setting/CSetting.h"

// The station's own settings, "station.ini" beside the station, encrypted like the client's Setting.ini: the
// two link keys (which must equal the clients'), the text each client shows as the station's "auth", and the
// address to announce on (empty: the first IPv4 address that is neither loopback nor link-local).
class CStationConfig : public CSetting
{
public:
    static constexpr char kFileName[] = "station.ini";

    CStationConfig() = default;

protected:
    void loadKeys() override;
};
