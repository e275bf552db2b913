#!/usr/bin/python3
"""Writes data/tiny_plates.onnx: a tiny untrained network with the learned detector's input and
output (input "image" 1 x 3 x H x W, output "out" 1 x 5 x H/8 x W/8: sigmoid score and offsets,
positive sizes), so that the detector's tests run without the real model. Its boxes mean
nothing; its weights are random from a fixed seed.

    /usr/bin/python3 tests/learned/make_tiny_model.py tests/learned/data/tiny_plates.onnx
    /usr/bin/python3 tests/learned/make_tiny_model.py tests/learned/data/four_channels.onnx 4

With a second argument the output has that many channels in place of 5: a model that loads
but breaks the contract. With "greedy" it is a network of a few hundred bytes that keeps the
contract but blows its input up 16 times on each side before pooling it back: a few MB on the
loader's 32 x 32 probe, gigabytes on a 640 x 640 input. Every one carries the detector's numbers
in its metadata, as train/export.py writes them (CONTRACT).

    /usr/bin/python3 tests/learned/make_tiny_model.py tests/learned/data/greedy.onnx greedy
"""
import sys

import onnx
import torch
from torch import nn

CONTRACT = {"input_max_side": "640", "input_min_side": "320", "input_multiple": "32",
            "output_stride": "8",
            "peak_window": "3", "overlap_iou": "0.4", "max_detections": "50",
            "score_floor": "0.05", "default_min_score": "0.45", "rounding": "half_up"}


class TinyNet(nn.Module):
    def __init__(self, channels):
        super().__init__()
        self.channels = channels
        self.body = nn.Sequential(
            nn.Conv2d(3, 6, 3, 2, 1), nn.ReLU(),
            nn.Conv2d(6, 6, 3, 2, 1), nn.ReLU(),
            nn.Conv2d(6, 6, 3, 2, 1), nn.ReLU())
        self.head = nn.Conv2d(6, 5, 1)
        for layer in self.modules():  # large weights, so that the outputs follow the picture
            if isinstance(layer, nn.Conv2d):
                nn.init.normal_(layer.weight, std=0.6)
                nn.init.normal_(layer.bias, std=0.1)

    def forward(self, x):
        y = self.head(self.body(x))
        # tanh bounds the log-size as a clamp would (OpenCV 4.6 reads no Clip with bounds inputs)
        size = torch.exp(2 * torch.tanh(y[:, 3:5] / 4) + 3)
        out = torch.cat([torch.sigmoid(y[:, 0:3]), size], 1)
        return out if self.channels == 5 else out[:, :self.channels]


class GreedyNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.up = nn.Upsample(scale_factor=16, mode="nearest")
        self.pool = nn.MaxPool2d(128)
        self.head = nn.Conv2d(3, 5, 1)

    def forward(self, x):
        return torch.sigmoid(self.head(self.pool(self.up(x))))


def main():
    torch.manual_seed(11)
    torch.set_num_threads(1)
    kind = sys.argv[2] if len(sys.argv) > 2 else "5"
    net = (GreedyNet() if kind == "greedy" else TinyNet(int(kind))).eval()
    torch.onnx.export(net, torch.rand(1, 3, 64, 96), sys.argv[1], opset_version=11,
                      input_names=["image"], output_names=["out"],
                      dynamic_axes={"image": {2: "height", 3: "width"},
                                    "out": {2: "rows", 3: "cols"}})
    model = onnx.load(sys.argv[1])
    for key, value in CONTRACT.items():
        model.metadata_props.add(key=key, value=value)
    onnx.save(model, sys.argv[1])


if __name__ == "__main__":
    main()
