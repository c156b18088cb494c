CREATE TABLE config (
  name NVARCHAR(255) PRIMARY KEY,
  value NVARCHAR(MAX)
);

CREATE TABLE stations (
  idx INT PRIMARY KEY IDENTITY,
  name NVARCHAR(255) NOT NULL
);

CREATE TABLE station_config (
  station INT NOT NULL REFERENCES stations,
  name NVARCHAR(255) NOT NULL,
  value NVARCHAR(MAX),
  PRIMARY KEY (station, name)
);

CREATE TABLE folders (
  idx INT PRIMARY KEY IDENTITY,
  parent INT DEFAULT NULL,
  name NVARCHAR(255) DEFAULT NULL,
  description NVARCHAR(MAX)
);

CREATE TABLE folder_config (
  folder INT NOT NULL REFERENCES folders,
  station INT REFERENCES stations,
  name NVARCHAR(255) NOT NULL,
  value NVARCHAR(MAX),
  PRIMARY KEY (folder, station, name)
);

CREATE TABLE storages (
  idx INT PRIMARY KEY IDENTITY,
  name NVARCHAR(255),
  description NVARCHAR(4000),
  defaultLocation NVARCHAR(4000),
  importfolder NVARCHAR(4000)
);

CREATE TABLE items (
  idx INT PRIMARY KEY IDENTITY,
  externalid NVARCHAR(255),
  title NVARCHAR(255),
  artist NVARCHAR(4000),
  type NVARCHAR(32),
  duration FLOAT,
  totalduration FLOAT DEFAULT NULL,
  fadeduration FLOAT,
  amplification FLOAT,
  pitch FLOAT,
  tempo FLOAT,
  comment NVARCHAR(MAX),
  endtype NVARCHAR(32),
  color CHAR(7),
  storage INT REFERENCES storages,
  filename NVARCHAR(4000),
  level_peak FLOAT,
  level_truepeak FLOAT,
  level_loudness FLOAT,
  options NVARCHAR(4000),
  xmltype NVARCHAR(32),
  xmldata NVARCHAR(MAX),
  created DATETIME,
  updated DATETIME
);

CREATE TABLE item_folders (
  item INT NOT NULL REFERENCES items,
  folder INT NOT NULL REFERENCES folders,
  PRIMARY KEY (item, folder)
);

CREATE TABLE item_attributes (
  item INT NOT NULL REFERENCES items,
  name NVARCHAR(255) NOT NULL,
  value NVARCHAR(4000),
  PRIMARY KEY (item, name)
);

CREATE TABLE item_cuemarkers (
  item INT NOT NULL REFERENCES items,
  type NVARCHAR(32) NOT NULL,
  value FLOAT NOT NULL,
  PRIMARY KEY (item, type)
);

CREATE TABLE item_cuedata (
  item INT NOT NULL REFERENCES items,
  class NVARCHAR(255) NOT NULL,
  xmldata NVARCHAR(MAX) NOT NULL
);

CREATE TABLE item_containercontent (
  item INT NOT NULL REFERENCES items,
  pos INT NOT NULL,
  subitem INT REFERENCES items,
  xmldata NVARCHAR(MAX) DEFAULT NULL,
  PRIMARY KEY (item, pos)
);

CREATE TABLE item_icons (
  item INT REFERENCES items PRIMARY KEY,
  filename NVARCHAR(448),
  data NVARCHAR(MAX)
);

CREATE TABLE item_restrictions (
  item INT NOT NULL REFERENCES items,
  station INT NOT NULL REFERENCES stations,
  hours CHAR(168),
  not_before DATETIME,
  not_after DATETIME,
  PRIMARY KEY (item, station)
);

CREATE TABLE item_campaigns (
  item INT NOT NULL REFERENCES items,
  campaign INT NOT NULL,
  description VARCHAR(4000),
  pos VARCHAR(32),
  priority INT NOT NULL DEFAULT 0,
  reminder INT REFERENCES items,
  not_before DATETIME,
  not_after DATETIME,
  enabled INT NOT NULL DEFAULT 1,
  PRIMARY KEY (item, campaign)
);

CREATE TABLE item_campaign_stations (
  item INT NOT NULL,
  campaign INT NOT NULL,
  station INT NOT NULL REFERENCES stations,
  PRIMARY KEY (item, campaign, station),
  FOREIGN KEY (item, campaign) REFERENCES item_campaigns
);

CREATE TABLE item_campaign_regions (
  item INT NOT NULL,
  campaign INT NOT NULL,
  region INT NOT NULL,
  PRIMARY KEY (item, campaign, region),
  FOREIGN KEY (item, campaign) REFERENCES item_campaigns
);

CREATE TABLE item_campaign_entries (
  item INT NOT NULL,
  campaign INT NOT NULL,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  block INT NOT NULL,
  PRIMARY KEY (item, campaign, weekday, hour, block),
  FOREIGN KEY (item, campaign) REFERENCES item_campaigns
);

CREATE TABLE playlist (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  slot DATETIME,
  pos INT,
  item INT REFERENCES items,
  duration FLOAT DEFAULT NULL,
  xmldata NVARCHAR(MAX) DEFAULT NULL,
  timing NVARCHAR(32) DEFAULT NULL,
  fixtime DATETIME DEFAULT NULL,
  state NVARCHAR(32) DEFAULT NULL,
  starttime DATETIME DEFAULT NULL,
  startposition FLOAT DEFAULT NULL,
  stoptime DATETIME DEFAULT NULL,
  uniqueid NVARCHAR(255) DEFAULT NULL,
  PRIMARY KEY (station, subplaylist, slot, pos)
);

CREATE TABLE playlist_info (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  slot DATETIME NOT NULL,
  version INT,
  edit_user NVARCHAR(255),
  edit_computer NVARCHAR(255),
  edit_time DATETIME,
  duration FLOAT,
  has_underrun INT NOT NULL DEFAULT 0,
  has_error INT NOT NULL DEFAULT 0,
  PRIMARY KEY (station, subplaylist, slot)
);

CREATE TABLE playlist_attributes (
  station INT NOT NULL REFERENCES stations,
  slot DATETIME NOT NULL,
  name NVARCHAR(255) NOT NULL,
  value NVARCHAR(4000),
  PRIMARY KEY (station, slot, name)
);

CREATE TABLE subplaylists (
  idx INT PRIMARY KEY,
  name NVARCHAR(255),
  groupname NVARCHAR(255),
  target_duration INT NOT NULL DEFAULT 3600
);

CREATE TABLE templates (
  idx INT PRIMARY KEY IDENTITY,
  name NVARCHAR(255),
  description NVARCHAR(4000),
  xmldata NVARCHAR(MAX)
);

CREATE TABLE musictemplates (
  idx INT PRIMARY KEY IDENTITY,
  name NVARCHAR(255),
  description NVARCHAR(4000),
  xmldata NVARCHAR(MAX)
);

CREATE TABLE transitiontemplates (
  idx INT PRIMARY KEY IDENTITY,
  name NVARCHAR(255),
  description NVARCHAR(4000),
  xmldata NVARCHAR(MAX)
);

CREATE TABLE template_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  condition NVARCHAR(255) NOT NULL DEFAULT 'Default',
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES templates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);

CREATE TABLE musictemplate_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  condition NVARCHAR(255) NOT NULL DEFAULT 'Default',
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES musictemplates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);

CREATE TABLE transitiontemplate_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  condition NVARCHAR(255) NOT NULL DEFAULT 'Default',
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES transitiontemplates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);

CREATE TABLE playlistlog (
  starttime DATETIME NOT NULL,
  station INT REFERENCES stations,
  studio NVARCHAR(255),
  item INT NOT NULL REFERENCES items,
  uniqueid NVARCHAR(255),
  playlist_uniqueid NVARCHAR(255),
  duration FLOAT,
  listeners_start INT,
  listeners_stop INT,
  info NVARCHAR(4000)
);

CREATE TABLE auth_scopes (
  id INT PRIMARY KEY IDENTITY,
  name NVARCHAR(191) UNIQUE NOT NULL,
  description NVARCHAR(1024)
);

CREATE TABLE auth_clients (
  id INT PRIMARY KEY IDENTITY,
  name NVARCHAR(191) NOT NULL UNIQUE,
  identifier NVARCHAR(191) NOT NULL UNIQUE,
  secret NVARCHAR(1024),
  redirect_url NVARCHAR(4000)
);

CREATE TABLE auth_users (
  id INT PRIMARY KEY IDENTITY,
  name NVARCHAR(191) NOT NULL UNIQUE,
  description NVARCHAR(1024),
  pw_salt NVARCHAR(1024) NOT NULL,
  pw_hash NVARCHAR(1024) NOT NULL
);

CREATE TABLE auth_user_scopes (
  user_id INT NOT NULL REFERENCES auth_users(id),
  scope_id INT NOT NULL REFERENCES auth_scopes(id),
  permissions NVARCHAR(MAX),
  PRIMARY KEY (user_id, scope_id)
);

CREATE TABLE auth_groups (
  id INT PRIMARY KEY IDENTITY,
  name NVARCHAR(191) NOT NULL UNIQUE,
  description NVARCHAR(1024)
);

CREATE TABLE auth_group_scopes (
  group_id INT NOT NULL REFERENCES auth_groups(id),
  scope_id INT NOT NULL REFERENCES auth_scopes(id),
  permissions NVARCHAR(MAX),
  PRIMARY KEY (group_id, scope_id)
);

CREATE TABLE auth_group_members (
  group_id INT NOT NULL REFERENCES auth_groups(id),
  user_id INT NOT NULL REFERENCES auth_users(id),
  PRIMARY KEY (group_id, user_id)
);

CREATE TABLE auth_tokens (
  id INT PRIMARY KEY IDENTITY,
  user_id INT NOT NULL REFERENCES auth_users(id),
  scope_id INT NOT NULL REFERENCES auth_scopes(id),
  token NVARCHAR(800) NOT NULL,
  refresh_token NVARCHAR(800),
  auth_code NVARCHAR(800),
  permissions NVARCHAR(MAX),
  created DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  expires DATETIME,
  FOREIGN KEY (user_id, scope_id) REFERENCES auth_user_scopes(user_id, scope_id)
);

CREATE TABLE auth_sessions (
  id INT PRIMARY KEY IDENTITY,
  user_id INT NOT NULL REFERENCES auth_users(id),
  scope_id INT NOT NULL REFERENCES auth_scopes(id),
  sid NVARCHAR(800) NOT NULL,
  expires DATETIME,
  data NVARCHAR(MAX),
  FOREIGN KEY (user_id, scope_id) REFERENCES auth_user_scopes(user_id, scope_id)
);
