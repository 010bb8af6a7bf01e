#include "ini_config.h"

#include <stdio.h>

#include <sqlite3.h>

#include "machine_struct.h"
#include "preset.h"
#include "sqlite.h"

machine_config_T config;

#define INI_CONDITION 100
#define INI_SECTION 12

static void ini_condition(char* pcCondition, const char* pcSection, const char* pcKey)
{
    sqlite3_snprintf(INI_CONDITION, pcCondition, "section='%q' and key='%q'", pcSection, pcKey);
}

static void ini_preset_section(char* pcSection, unsigned char ucPreset)
{
    snprintf(pcSection, INI_SECTION, "preset%d", ucPreset);
}

int save_ini_value(const char* pcSection, const char* pcKey, const char* pcValue)
{
    char acCondition[INI_CONDITION];

    ini_condition(acCondition, pcSection, pcKey);
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    if (pDb == nullptr)
        return 0;
    sqlUpdateString(pDb, "zq_settings", acCondition, "value", pcValue);
    sqlCloseDb(pDb);
    return 0;
}

int save_ini_preset(unsigned char ucPreset, const char* pcKey, const char* pcValue)
{
    char acSection[INI_SECTION];

    ini_preset_section(acSection, ucPreset);
    return save_ini_value(acSection, pcKey, pcValue);
}

int save_ini_int_preset(unsigned char ucPreset, const char* pcKey, int iValue)
{
    char acValue[12];

    snprintf(acValue, sizeof acValue, "%d", iValue);
    return save_ini_preset(ucPreset, pcKey, acValue);
}

char* get_ini_string(const char* pcSection, const char* pcKey, char* pcBuffer, size_t iSize)
{
    char acCondition[INI_CONDITION];

    ini_condition(acCondition, pcSection, pcKey);
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    if (pDb == nullptr)
        return nullptr;
    sqlGetString(pDb, "zq_settings", "value", acCondition, pcBuffer, iSize);
    sqlCloseDb(pDb);
    return pcBuffer;
}

int get_ini_int(const char* pcSection, const char* pcKey)
{
    char acCondition[INI_CONDITION];

    ini_condition(acCondition, pcSection, pcKey);
    sqlite3* pDb = sqlOpenDb(SQL_SETTINGS_DB);
    if (pDb == nullptr)
        return 0;
    int iValue = sqlGetInteger(pDb, "zq_settings", "value", acCondition);
    sqlCloseDb(pDb);
    return iValue;
}

int get_ini_int_preset(unsigned char ucPreset, const char* pcKey)
{
    char acSection[INI_SECTION];

    ini_preset_section(acSection, ucPreset);
    return get_ini_int(acSection, pcKey);
}

// Until the settings are applied, the mode in force stays.
int init_config() { return apparatus_mode; }
