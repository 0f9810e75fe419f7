/*
 * Sets the three lockdown keys to true, or resets them to the schema's defaults, through
 * GSettings. It returns NoSchema when the schema is not installed, and NotPersistent when the
 * default backend is the in-memory one, whose values no other process reads; otherwise it writes
 * each key the schema has and flushes them.
 */
#include "common/hook/gnome/GnomeLockdown.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstring>

namespace gnome {

namespace {
constexpr const char *kSchema = "org.gnome.desktop.lockdown";
constexpr const char *kKeys[] = {"disable-lock-screen", "disable-log-out", "disable-user-switching"};

bool persistentBackend()
{
    GSettingsBackend *backend = g_settings_backend_get_default();
    // The backend is judged by its type name; a missing name also counts as not persistent.
    const char *type = g_type_name_from_instance(reinterpret_cast<GTypeInstance *>(backend));
    const bool persistent = type && std::strcmp(type, "GMemorySettingsBackend") != 0;
    g_object_unref(backend);
    return persistent;
}
} // namespace

LockdownResult setLockdown(bool enable)
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (!schema)
        return LockdownResult::NoSchema;
    if (!persistentBackend()) {
        g_settings_schema_unref(schema);
        return LockdownResult::NotPersistent;
    }

    GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
    for (const char *key : kKeys) {
        // Older desktops lack some of the keys; setting one that is not there would abort the process.
        if (!g_settings_schema_has_key(schema, key))
            continue;
        if (enable)
            g_settings_set_boolean(settings, key, TRUE);
        else
            g_settings_reset(settings, key);
    }
    // Blocks until the writes reach the backend's store.
    g_settings_sync();
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    // Applied even when the schema has none of the three keys.
    return LockdownResult::Applied;
}

} // namespace gnome
