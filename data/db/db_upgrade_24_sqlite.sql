CREATE TABLE temp (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  condition VARCHAR NOT NULL DEFAULT 'Default',
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL references templates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);
INSERT INTO temp (station, subplaylist, weekday, hour, template)
  SELECT station, subplaylist, weekday, hour, template FROM template_assignment;
DROP TABLE template_assignment;
ALTER TABLE temp RENAME TO template_assignment;

CREATE TABLE temp (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  condition VARCHAR NOT NULL DEFAULT 'Default',
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES musictemplates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);
INSERT INTO temp (station, subplaylist, weekday, hour, template)
  SELECT station, subplaylist, weekday, hour, template FROM musictemplate_assignment;
DROP TABLE musictemplate_assignment;
ALTER TABLE temp RENAME TO musictemplate_assignment;

CREATE TABLE temp (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  condition VARCHAR NOT NULL DEFAULT 'Default',
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL REFERENCES transitiontemplates,
  PRIMARY KEY (station, subplaylist, condition, weekday, hour)
);
INSERT INTO temp (station, subplaylist, weekday, hour, template)
  SELECT station, subplaylist, weekday, hour, template FROM transitiontemplate_assignment;
DROP TABLE transitiontemplate_assignment;
ALTER TABLE temp RENAME TO transitiontemplate_assignment;

#FAILSAFE# ALTER TABLE playlist ADD starttime DATETIME DEFAULT NULL;
ALTER TABLE playlist ADD startposition REAL DEFAULT NULL;
ALTER TABLE playlist ADD stoptime DATETIME DEFAULT NULL;

ALTER TABLE items ADD level_peak REAL;
ALTER TABLE items ADD level_truepeak REAL;
ALTER TABLE items ADD level_loudness REAL;
ALTER TABLE items ADD options VARCHAR;
