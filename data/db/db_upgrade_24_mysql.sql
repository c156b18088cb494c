ALTER TABLE template_assignment ADD COLUMN IF NOT EXISTS `condition` VARCHAR(32) NOT NULL DEFAULT 'Default' AFTER subplaylist;
ALTER TABLE template_assignment DROP PRIMARY KEY, ADD PRIMARY KEY (station, subplaylist, `condition`, weekday, hour);

ALTER TABLE musictemplate_assignment ADD COLUMN IF NOT EXISTS `condition` VARCHAR(32) NOT NULL DEFAULT 'Default' AFTER subplaylist;
ALTER TABLE musictemplate_assignment DROP PRIMARY KEY, ADD PRIMARY KEY (station, subplaylist, `condition`, weekday, hour);

ALTER TABLE transitiontemplate_assignment ADD COLUMN IF NOT EXISTS `condition` VARCHAR(32) NOT NULL DEFAULT 'Default' AFTER subplaylist;
ALTER TABLE transitiontemplate_assignment DROP PRIMARY KEY, ADD PRIMARY KEY (station, subplaylist, `condition`, weekday, hour);

ALTER TABLE playlist ADD COLUMN IF NOT EXISTS starttime DATETIME(3) DEFAULT NULL AFTER state;
ALTER TABLE playlist ADD COLUMN IF NOT EXISTS startposition DOUBLE DEFAULT NULL AFTER starttime;
ALTER TABLE playlist ADD COLUMN IF NOT EXISTS stoptime DATETIME(3) DEFAULT NULL AFTER startposition;

ALTER TABLE items ADD COLUMN IF NOT EXISTS level_peak DOUBLE AFTER filename;
ALTER TABLE items ADD COLUMN IF NOT EXISTS level_truepeak DOUBLE AFTER level_peak;
ALTER TABLE items ADD COLUMN IF NOT EXISTS level_loudness DOUBLE AFTER level_truepeak;
ALTER TABLE items ADD COLUMN IF NOT EXISTS options VARCHAR(1024) AFTER level_loudness;
