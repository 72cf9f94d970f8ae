-- MoverSettings: how fast movers swing and how far. Runs once in the instance's sandbox,
-- after every asset of the world has been loaded; its fields arrive as __export0, ...
self.speed = __export0 or 1
self.range = __export1 or 1

print(string.format("settings loaded: speed %g, range %g", self.speed, self.range))
