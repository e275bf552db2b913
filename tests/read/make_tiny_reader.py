#!/usr/bin/python3
"""Writes data/tiny_reader.onnx: a tiny untrained network with the plate reader's input and
output (input "image" 1 x 3 x 16 x 48, output "out" 1 x 37 x 1 x 12: a score per class and
column) and the reader's numbers in its metadata, so that the reader's tests run without the
real model. Its texts mean nothing; its weights are random from a fixed seed.

    /usr/bin/python3 tests/read/make_tiny_reader.py tests/read/data/tiny_reader.onnx

With `--classes N` the metadata lists N - 1 characters while the network still gives 37
classes: a model that loads but breaks its own contract.
"""
import argparse

import onnx
import torch
from torch import nn

ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


class TinyReader(nn.Module):
    def __init__(self):
        super().__init__()
        self.body = nn.Sequential(
            nn.Conv2d(3, 8, 3, (2, 2), 1), nn.ReLU(),
            nn.Conv2d(8, 8, 3, (2, 2), 1), nn.ReLU(),
            nn.Conv2d(8, 37, (4, 1)))  # the 4 rows left become one
        for layer in self.modules():  # large weights, so that the scores follow the picture
            if isinstance(layer, nn.Conv2d):
                nn.init.normal_(layer.weight, std=0.8)
                nn.init.normal_(layer.bias, std=0.5)

    def forward(self, x):
        return self.body(x)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--classes", type=int, default=37)
    args = parser.parse_args()
    torch.manual_seed(12)
    torch.set_num_threads(1)
    net = TinyReader().eval()
    torch.onnx.export(net, torch.rand(1, 3, 16, 48), args.path, opset_version=11,
                      input_names=["image"], output_names=["out"])
    model = onnx.load(args.path)
    metadata = {"input_width": "48", "input_height": "16", "input_channels": "3",
                "pixel_scale": str(1 / 255), "pixel_offset": "-0.5", "margin_x": "0.1",
                "margin_y": "0.2", "alphabet": ALPHABET[:args.classes - 1], "blank": "0"}
    onnx.helper.set_model_props(model, metadata)
    onnx.save(model, args.path)


if __name__ == "__main__":
    main()
