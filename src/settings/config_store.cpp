// config.json store
