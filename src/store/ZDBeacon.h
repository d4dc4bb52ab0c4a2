#pragma once
// ZDBeacon, entity "Beacon": a radio beacon or a geofence at a place, with the state of its monitoring.
#include <string_view>

#include "store/ManagedObjectAccessors.h"

class ZDLocation;

class ZDBeacon : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "Beacon";

    ZD_STRING_ATTRIBUTE(identifier, setIdentifier, "identifier")
    ZD_STRING_ATTRIBUTE(name, setName, "name")
    ZD_STRING_ATTRIBUTE(uuid, setUuid, "uuid")
    ZD_INT32_ATTRIBUTE(major, setMajor, "major")
    ZD_INT32_ATTRIBUTE(minor, setMinor, "minor")
    ZD_INT32_ATTRIBUTE(mark, setMark, "mark")
    ZD_BOOL_ATTRIBUTE(uuidIdentified, setUuidIdentified, "uuidIdentified")
    ZD_BOOL_ATTRIBUTE(geofenced, setGeofenced, "geofenced")
    ZD_STRING_ATTRIBUTE(bounds, setBounds, "bounds")  // "lat,lon;lat,lon;..."
    ZD_DOUBLE_ATTRIBUTE(latitude, setLatitude, "latitude")
    ZD_DOUBLE_ATTRIBUTE(longitude, setLongitude, "longitude")
    ZD_DOUBLE_ATTRIBUTE(accuracy, setAccuracy, "accuracy")
    ZD_BOOL_ATTRIBUTE(read, setRead, "read")
    ZD_BOOL_ATTRIBUTE(tracking, setTracking, "tracking")
    ZD_DOUBLE_ATTRIBUTE(entrance, setEntrance, "entrance")          // seconds since 2001
    ZD_DOUBLE_ATTRIBUTE(exit, setExit, "exit")                      // seconds since 2001; 0 while there
    ZD_DOUBLE_ATTRIBUTE(notification, setNotification, "notification")  // seconds since 2001

    ZD_TO_ONE_RELATIONSHIP(ZDLocation, location, setLocation, "location")
};
