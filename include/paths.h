// Device nodes and the device's fixed places, each spelt here only.
#ifndef PATHS_H
#define PATHS_H

// A _FOLDER is a directory without its closing '/', the _DIR of the same
// name is it with the '/'.

// ---- device nodes ----
#define CD_NODE "/dev/cdroms/cdrom0"
#define DSP_NODE "/dev/sound/dsp"
#define MIXER_NODE "/dev/sound/mixer"
#define LCD_FB_NODE "/dev/fb_lcd"
#define LCD_CTRL_NODE "/dev/lcd_ctrl"
#define LCD_VU_NODE "/dev/lcd_vu"
#define GPIO_NODE "/dev/gpio_func"
#define RTC_NODE "/dev/time"
#define CARD_NODE "/dev/cryptocard"
// A stick's node from its host number and the partition ("disc", "part1").
#define USB_NODE "/dev/scsi/host%d/bus0/target0/lun0/%.5s"

// ---- mount points ----
#define CD_MOUNT_FOLDER "/mnt/cdrom"
#define CD_MOUNT_DIR CD_MOUNT_FOLDER "/"
#define USB_MOUNT_POINT "/mnt/usbfs"

// ---- the recordings disk ----
#define RECORDINGS_FOLDER "/recordings"
#define RECORDINGS_DIR RECORDINGS_FOLDER "/"
#define RECYCLE_FOLDER RECORDINGS_DIR "trash"
#define RECYCLE_DIR RECYCLE_FOLDER "/"
#define RECORDINGS_TMP_FOLDER RECORDINGS_DIR "tmp"
#define RECORDINGS_TMP_DIR RECORDINGS_TMP_FOLDER "/"
#define CD_QUEUE_FOLDER RECORDINGS_TMP_DIR "cd_queue"
#define CD_QUEUE_DIR CD_QUEUE_FOLDER "/"
#define CD_IMAGE RECORDINGS_TMP_DIR "cdimage.raw"

// ---- the database files ----
#define SQL_RECORDINGS_DB "/var/sqlite_db/tarnwell.db"
#define SQL_SETTINGS_DB "/var/sqlite_db/zq_settings.db"

// Where outside commands leave output for the program to read.
#define SCRATCH_FILE "/tmp/.tmp"

// ---- the device's programs and scripts ----
#define PROGRAM_DIR "/root/main_program/"
#define DB_REPAIR PROGRAM_DIR "db_repair"
#define DB_CREATE_SETTINGS PROGRAM_DIR "db_create -s"
#define ROOT_WRITABLE "sh /etc/init.d/S95rootfs_ro stop"
#define ROOT_READ_ONLY "sh /etc/init.d/S95rootfs_ro start"
#define REBOOT_COMMAND "reboot"

#endif
