/* The tuner configuration: the fitted front ends read from the configuration files on first use,
   and the choice of a driver by hardware id or kind. */
#ifndef CHANSWEEP_DVB_CONFIG_TUNER_CONFIG_H
#define CHANSWEEP_DVB_CONFIG_TUNER_CONFIG_H

#include <stdint.h>
#include "platform/tuner_driver.h"
#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

typedef struct dvb_ts_tuner_config_list {
  dvb_ts_tuner_config **items;
  int count;
  int capacity;
} dvb_ts_tuner_config_list;

CHANSWEEP_API extern dvb_ts_tuner_config_list *dvb_ts_tuner_configs;

CHANSWEEP_API void dvb_config_ensure_loaded(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_config_get_num_tuner_configs(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_ts_tuner_config *dvb_config_get_tuner_config_by_ndx(int index) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_ts_tuner_config *dvb_config_get_default_tuner_config(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API dvb_ts_tuner_config *dvb_config_get_alternative_tuner_config(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_config_load_from(const char *path) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_config_get_default_dvb_kinds_str(const dvb_ts_tuner_metadata *metadata, char *buffer,
                                                        int size) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int dvb_kind_supported_by_config(const dvb_ts_tuner_config *config, int kind) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_by_hardware_id(const char *id) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API const dvb_ts_tuner_metadata *dvb_ts_tuner_get_metadata_for_kind(int kind) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int embedded_dvbt_is_supported(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int embedded_dvbc_is_supported(void) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API int embedded_dvbs_is_supported(void) CHANSWEEP_NOEXCEPT;
/* A heap record with copies of both texts, never freed by the program; the linux_dvb device
   numbers start at 0 (the loader sets them from the configuration). */
CHANSWEEP_API dvb_ts_tuner_config *dvb_ts_tuner_config_create(
    const char *hardware_id, int spi_type, int i2c_address, int cxd2831_power_gpio_number,
    int cxd2831_power_gpio_poweron_value, int dvbt_antenna_power_gpio_number,
    int dvbt_antenna_power_gpio_poweron_value, const char *supported_dvb_kinds) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_tuner_config_list_add(dvb_ts_tuner_config_list *list, dvb_ts_tuner_config *config) CHANSWEEP_NOEXCEPT;
CHANSWEEP_API void dvb_ts_tuner_config_list_ensure_capacity(dvb_ts_tuner_config_list *list, int count) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif
