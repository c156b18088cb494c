// Placeholder until this unit group has sources.
