CREATE TABLE config (
  name VARCHAR PRIMARY KEY,
  value VARCHAR
);

CREATE TABLE stations (
  idx SERIAL PRIMARY KEY,
  name VARCHAR NOT NULL
);

CREATE TABLE station_config (
  station INT NOT NULL REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (station, name)
);

CREATE TABLE folders (
  idx SERIAL PRIMARY KEY,
  parent INT DEFAULT NULL,
  name VARCHAR DEFAULT NULL,
  description TEXT
);

CREATE TABLE folder_config (
  folder INT NOT NULL REFERENCES folders,
  station INT REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);

CREATE TABLE storages (
  idx SERIAL PRIMARY KEY,
  name VARCHAR,
  description VARCHAR,
  defaultLocation VARCHAR,
  importfolder VARCHAR
);

CREATE TABLE items (
  idx SERIAL PRIMARY KEY,
  externalid VARCHAR,
  title VARCHAR,
  artist VARCHAR,
  type VARCHAR,
  duration DOUBLE PRECISION,
  totalduration DOUBLE PRECISION DEFAULT NULL,
  fadeduration DOUBLE PRECISION,
  amplification DOUBLE PRECISION,
  pitch DOUBLE PRECISION,
  tempo DOUBLE PRECISION,
  comment TEXT,
  endtype VARCHAR,
  color VARCHAR,
  storage INT REFERENCES storages,
  filename VARCHAR,
  level_peak DOUBLE PRECISION,
  level_truepeak DOUBLE PRECISION,
  level_loudness DOUBLE PRECISION,
  options VARCHAR,
  xmltype VARCHAR,
  xmldata TEXT,
  created TIMESTAMP,
  updated TIMESTAMP
);

CREATE TABLE item_folders (
  item INT NOT NULL REFERENCES items,
  folder INT NOT NULL REFERENCES folders,
  PRIMARY KEY (item, folder)
);

CREATE TABLE item_attributes (
  item INT NOT NULL REFERENCES items,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (item, name)
);

CREATE TABLE item_cuemarkers (
  item INT NOT NULL REFERENCES items,
  type VARCHAR NOT NULL,
  value DOUBLE PRECISION NOT NULL,
  PRIMARY KEY (item, type)
);

CREATE TABLE item_cuedata (
  item INT NOT NULL REFERENCES items,
  class VARCHAR NOT NULL,
  xmldata TEXT NOT NULL
);

CREATE TABLE item_containercontent (
  item INT NOT NULL REFERENCES items,
  pos INT NOT NULL,
  subitem INT REFERENCES items,
  xmldata TEXT DEFAULT NULL,
  PRIMARY KEY (item, pos)
);

CREATE TABLE item_icons (
  item INT REFERENCES items PRIMARY KEY,
  filename VARCHAR,
  data TEXT
);

CREATE TABLE item_restrictions (
  item INT NOT NULL REFERENCES items,
  station INT NOT NULL REFERENCES stations,
  hours CHAR(168),
  not_before TIMESTAMP,
  not_after TIMESTAMP,
  PRIMARY KEY (item, station)
);

CREATE TABLE item_campaigns (
  item INT REFERENCES items,
  campaign INT NOT NULL,
  description VARCHAR,
  pos VARCHAR(32),
  priority INT NOT NULL DEFAULT 0,
  reminder INT REFERENCES items,
  not_before TIMESTAMP,
  not_after TIMESTAMP,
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
  slot TIMESTAMP,
  pos INT,
  item INT REFERENCES items,
  duration DOUBLE PRECISION DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  timing VARCHAR DEFAULT NULL,
  fixtime TIME DEFAULT NULL,
  state VARCHAR DEFAULT NULL,
  starttime TIMESTAMP DEFAULT NULL,
  startposition DOUBLE PRECISION DEFAULT NULL,
  stoptime TIMESTAMP DEFAULT NULL,
  uniqueid VARCHAR DEFAULT NULL,
  PRIMARY KEY (station, subplaylist, slot, pos)
);

CREATE TABLE playlist_info (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  slot TIMESTAMP NOT NULL,
  version INT,
  edit_user VARCHAR,
  edit_computer VARCHAR,
  edit_time TIMESTAMP,
  duration DOUBLE PRECISION,
  has_underrun INT NOT NULL DEFAULT 0,
  has_error INT NOT NULL DEFAULT 0,
  PRIMARY KEY (station, subplaylist, slot)
);

CREATE TABLE playlist_attributes (
  station INT NOT NULL REFERENCES stations,
  slot TIMESTAMP NOT NULL,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (station, slot, name)
);

CREATE TABLE subplaylists (
  idx INT PRIMARY KEY,
  name VARCHAR,
  groupname VARCHAR,
  target_duration INT NOT NULL DEFAULT 3600
);

CREATE TABLE templates (
  idx SERIAL PRIMARY KEY,
  name VARCHAR,
  description VARCHAR,
  xmldata TEXT
);

CREATE TABLE musictemplates (
  idx SERIAL PRIMARY KEY,
  name VARCHAR,
  description VARCHAR,
  xmldata TEXT
);

CREATE TABLE transitiontemplates (
  idx SERIAL PRIMARY KEY,
  name VARCHAR,
  description VARCHAR,
  xmldata TEXT
);

CREATE TABLE template_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  condition VARCHAR NOT NULL DEFAULT 'Default',
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES templates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);

CREATE TABLE musictemplate_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  condition VARCHAR NOT NULL DEFAULT 'Default',
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES musictemplates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);

CREATE TABLE transitiontemplate_assignment (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  condition VARCHAR NOT NULL DEFAULT 'Default',
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES transitiontemplates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);

CREATE TABLE playlistlog (
  starttime TIMESTAMP NOT NULL,
  station INT REFERENCES stations,
  studio VARCHAR,
  item INT NOT NULL REFERENCES items,
  uniqueid VARCHAR,
  playlist_uniqueid VARCHAR,
  duration FLOAT,
  listeners_start INT,
  listeners_stop INT,
  info VARCHAR
);

CREATE TABLE auth_scopes (
  id SERIAL PRIMARY KEY,
  name VARCHAR NOT NULL UNIQUE,
  description VARCHAR
);

CREATE TABLE auth_clients (
  id SERIAL PRIMARY KEY,
  name VARCHAR NOT NULL UNIQUE,
  identifier VARCHAR NOT NULL UNIQUE,
  secret VARCHAR,
  redirect_url VARCHAR
);

CREATE TABLE auth_users (
  id SERIAL PRIMARY KEY,
  name VARCHAR NOT NULL UNIQUE,
  description VARCHAR,
  pw_salt VARCHAR NOT NULL,
  pw_hash VARCHAR NOT NULL
);

CREATE TABLE auth_user_scopes (
  user_id INT NOT NULL REFERENCES auth_users,
  scope_id INT NOT NULL REFERENCES auth_scopes,
  permissions TEXT,
  PRIMARY KEY (user_id, scope_id)
);

CREATE TABLE auth_groups (
  id SERIAL PRIMARY KEY,
  name VARCHAR NOT NULL UNIQUE,
  description VARCHAR
);

CREATE TABLE auth_group_scopes (
  group_id INT NOT NULL REFERENCES auth_groups,
  scope_id INT NOT NULL REFERENCES auth_scopes,
  permissions TEXT,
  PRIMARY KEY (group_id, scope_id)
);

CREATE TABLE auth_group_members (
  group_id INT NOT NULL REFERENCES auth_groups,
  user_id INT NOT NULL REFERENCES auth_users,
  PRIMARY KEY (group_id, user_id)
);

CREATE TABLE auth_tokens (
  id SERIAL PRIMARY KEY,
  user_id INT NOT NULL REFERENCES auth_users,
  scope_id INT NOT NULL REFERENCES auth_scopes,
  token VARCHAR NOT NULL,
  refresh_token VARCHAR,
  auth_code VARCHAR,
  permissions TEXT,
  created TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  expires TIMESTAMP,
  FOREIGN KEY (user_id, scope_id) REFERENCES auth_user_scopes(user_id, scope_id)
);

CREATE TABLE auth_sessions (
  id SERIAL PRIMARY KEY,
  user_id INT NOT NULL REFERENCES auth_users,
  scope_id INT NOT NULL REFERENCES auth_scopes,
  sid VARCHAR NOT NULL,
  expires TIMESTAMP,
  data VARCHAR,
  FOREIGN KEY (user_id, scope_id) REFERENCES auth_user_scopes(user_id, scope_id)
);
